// Appends one credential to the ticket store under the writer lock and
// publishes it. No state of its own and no search for an older record of the
// same service: the older one keeps being found first. Called by get_ad_tkt.
#include "kerberos/krb.h"
#include "kerberos/tf_util.h"

namespace k4 {

/* see krb.h */
int save_credentials(const char *service, const char *instance, const char *realm, const des_cblock session,
                     int lifetime, int kvno, KTEXT ticket, int32_t issue_date)
{
    int r = tf_init("", 1);
    if (r != KSUCCESS)
        return r;
    r = tf_save_cred(service, instance, realm, session, lifetime, kvno, ticket, issue_date);
    // Closing publishes an appended record and releases the lock either way.
    tf_close();
    return r;
}

}  // namespace k4

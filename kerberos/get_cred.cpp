// Finds the first stored credential for a service, instance and realm. No
// state of its own and no test of time: an expired credential is found like
// any other. Opens and closes the store within the call. Called by
// krb_mk_req, get_ad_tkt and krb_sendauth.
#include "kerberos/krb.h"
#include "kerberos/tf_util.h"

namespace k4 {

/* see krb.h */
int krb_get_cred(const char *service, const char *instance, const char *realm, CREDENTIALS *c)
{
    int r = tf_init("", 0);
    if (r != KSUCCESS)
        return r;
    r = tf_find_cred(service, instance, realm, c);
    tf_close();
    return r;
}

}  // namespace k4

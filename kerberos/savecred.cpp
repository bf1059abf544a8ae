// Appends one credential to the ticket store under the writer lock and
// publishes it; save_credentials_for first makes sure the area still holds
// the login the ticket was got with. No state of its own and no search for
// an older record of the same service: the older one keeps being found
// first. Called by get_ad_tkt.
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "kerberos/trace.h"
#include "kerberos/wipe_rec.h"

namespace k4 {

// Whether the open store holds tgt's principal and, as the first record of
// tgt's names (the one a lookup finds), tgt itself: 0 it does, 71 it holds
// another login, 79 it is damaged. The sealed ticket tells one login's
// ticket-granting ticket from another's; the session key is not compared,
// since the caller may have wiped it once the reply was read. The store is
// closed unless it holds the login.
static int holds_login(const CREDENTIALS *tgt)
{
    CREDENTIALS now;
    now.ticket_st.length = 0;  // what the wipe counts, if nothing fills it
    int r = tf_find_cred(tgt->service, tgt->instance, tgt->realm, &now);
    bool same = r == KSUCCESS && std::strcmp(now.pname, tgt->pname) == 0 && std::strcmp(now.pinst, tgt->pinst) == 0 &&
                now.kvno == tgt->kvno && now.issue_date == tgt->issue_date &&
                now.ticket_st.length == tgt->ticket_st.length &&
                std::memcmp(now.ticket_st.dat, tgt->ticket_st.dat, static_cast<std::size_t>(now.ticket_st.length)) == 0;
    krb_wipe_cred(&now);
    if (same)
        return KSUCCESS;
    tf_close();
    return r == KSUCCESS || r == GC_NOTKT ? AD_NOTGT : r;
}

// Appends and publishes in the store tf_init opened for writing.
static int append(const char *service, const char *instance, const char *realm, const des_cblock session, int lifetime,
                  int kvno, KTEXT ticket, int32_t issue_date)
{
    int r = tf_save_cred(service, instance, realm, session, lifetime, kvno, ticket, issue_date);
    // Closing publishes an appended record and releases the lock either way.
    tf_close();
    return r;
}

/* see krb.h */
int save_credentials(const char *service, const char *instance, const char *realm, const des_cblock session,
                     int lifetime, int kvno, KTEXT ticket, int32_t issue_date)
{
    int r = tf_init("", 1);
    if (r != KSUCCESS)
        return r;
    return append(service, instance, realm, session, lifetime, kvno, ticket, issue_date);
}

/* see krb.h */
int save_credentials_for(const CREDENTIALS *tgt, const char *service, const char *instance, const char *realm,
                         const des_cblock session, int lifetime, int kvno, KTEXT ticket, int32_t issue_date)
{
    int r = tf_init("", 1);
    if (r != KSUCCESS)
        return r;
    // A login made while the KDC was asked has replaced the one the ticket
    // belongs to: appended, it would be found first by the new principal's
    // requests and sent under the new principal's name.
    r = holds_login(tgt);
    if (r == AD_NOTGT)
        krb_trace(krb_debug, trace_to::err, "save_credentials: the ticket area holds another login now\n");
    if (r != KSUCCESS)
        return r;
    return append(service, instance, realm, session, lifetime, kvno, ticket, issue_date);
}

}  // namespace k4

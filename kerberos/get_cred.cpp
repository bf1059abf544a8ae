// Finds the first stored credential for a service, instance and realm. No
// state of its own and no test of time: an expired credential is found like
// any other. Opens and closes the store within the call. Called by
// krb_mk_req, get_ad_tkt and krb_sendauth.
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"

namespace k4 {

/* see krb.h */
int krb_get_cred(const char *service, const char *instance, const char *realm, CREDENTIALS *c)
{
    int r = tf_init("", 0);
    if (r != KSUCCESS)
        return r;
    if ((r = tf_get_pname(c->pname)) != KSUCCESS)
        return r;
    if ((r = tf_get_pinst(c->pinst)) != KSUCCESS)
        return r;
    while ((r = tf_get_cred(c)) == KSUCCESS) {
        if (std::strcmp(c->service, service) == 0 && std::strcmp(c->instance, instance) == 0 &&
            std::strcmp(c->realm, realm) == 0)
            break;
    }
    tf_close();
    return r == -1 ? GC_NOTKT : r;
}

}  // namespace k4

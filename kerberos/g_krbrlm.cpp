// krb_get_lrealm: the local realm, the first word of the configuration file,
// read afresh at every call. Keeps nothing and prints nothing; the file
// itself is read by krbconf. Callers: send_to_kdc and krb_sendauth.
#include "kerberos/krb.h"
#include "kerberos/krbconf.h"

namespace k4 {

int krb_get_lrealm(char *r, int n)
{
    if (n > 1)
        return KFAILURE;
    krbconf_file f;
    // A realm word longer than the buffer is cut to REALM_SZ - 1 characters.
    return krbconf_start(&f, r, REALM_SZ, n, KRB_DEFAULT_REALM, r) == krbconf_begun::failed ? KFAILURE : KSUCCESS;
}

}  // namespace k4

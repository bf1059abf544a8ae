// krb_get_lrealm: the local realm, the first word of the configuration file,
// read afresh at every call. Keeps nothing and prints nothing; the file
// itself is read by krbconf. Callers: send_to_kdc and krb_sendauth.
#include "kerberos/krb.h"
#include "kerberos/krbconf.h"

#include <cstring>

namespace k4 {

int krb_get_lrealm(char *r, int n)
{
    if (n > 1)
        return KFAILURE;
    krbconf_file f;
    if (!krbconf_open(&f)) {
        if (n != 1)
            return KFAILURE;
        std::strcpy(r, KRB_DEFAULT_REALM);
        return KSUCCESS;
    }
    // A realm word longer than the buffer is cut to REALM_SZ - 1 characters.
    return krbconf_word(&f, r, REALM_SZ) ? KSUCCESS : KFAILURE;
}

}  // namespace k4

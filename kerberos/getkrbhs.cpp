// krb_get_krbhst: the n-th KDC host of a realm, from the host lines of the
// configuration file, read afresh at every call. Keeps nothing and prints
// nothing; the file itself is read by krbconf. Caller: send_to_kdc.
#include "kerberos/krb.h"
#include "kerberos/krbconf.h"

#include <cstring>

namespace k4 {

int krb_get_krbhst(char *h, const char *r, int n)
{
    krbconf_file f;
    char realm[REALM_SZ];
    switch (krbconf_start(&f, realm, sizeof realm, n, KRB_DEFAULT_HOST, h)) {
    case krbconf_begun::defaulted:
        return KSUCCESS;
    case krbconf_begun::failed:
        return KFAILURE;
    case krbconf_begun::realm:
        break;
    }
    // The first read gives the rest of the line the local realm ends on.
    char line[KRB_CONF_LINE];
    int count = 0;
    while (krbconf_line(&f, line)) {
        // Words longer than their buffers are cut, so a realm word of more
        // than REALM_SZ - 1 characters is compared by its start.
        if (!krbconf_two_words(line, realm, sizeof realm, h, MAX_HSTNM))
            continue;
        if (std::strcmp(realm, r) == 0 && ++count == n)
            return KSUCCESS;
    }
    return KFAILURE;
}

}  // namespace k4

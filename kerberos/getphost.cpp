// krb_get_phost: the instance part of a service principal on a host, made
// from the host's official name. Works in place on the name service's own
// record and keeps nothing. Caller: krb_sendauth.
#include "kerberos/krb.h"

namespace k4 {

char *krb_get_phost(char *alias)
{
    hostent *h = gethostbyname(alias);
    if (h == nullptr || h->h_name == nullptr)
        return alias;
    char *p = h->h_name;
    for (; *p != '\0' && *p != '.'; ++p) {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
    *p = '\0';
    return h->h_name;
}

}  // namespace k4

// The realm of the ticket store: that of its first credential. No state of
// its own; a thin form of krb_get_tf_fullname. Called by krb_mk_req and
// get_ad_tkt.
#include "kerberos/krb.h"

namespace k4 {

/* see krb.h */
int krb_get_tf_realm(const char *ticket_file, char *realm)
{
    return krb_get_tf_fullname(ticket_file, nullptr, nullptr, realm);
}

}  // namespace k4

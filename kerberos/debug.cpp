// The library's trace switches; the client sets both to 1.
#include "kerberos/krb.h"

namespace k4 {

int krb_debug = 0;
int krb_ap_req_debug = 0;

}  // namespace k4

// The library's trace switches, which the client sets to 1, and the one
// writer of the progress traces that go to standard output.
#include "kerberos/krb.h"
#include "kerberos/trace.h"

#include <cstdarg>
#include <cstdio>

namespace k4 {

int krb_debug = 0;
int krb_ap_req_debug = 0;

void krb_trace(int on, const char *fmt, ...)
{
    if (!on)
        return;
    std::va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

}  // namespace k4

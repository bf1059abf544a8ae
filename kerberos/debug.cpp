// The library's trace switches, which the client sets to 1, and the one
// writer of the traces.
#include "kerberos/krb.h"
#include "kerberos/trace.h"

#include <cstdarg>
#include <cstdio>

namespace k4 {

int krb_debug = 0;
int krb_ap_req_debug = 0;

/* see trace.h */
void krb_trace(int on, trace_to to, const char *fmt, ...)
{
    if (!on)
        return;
    std::FILE *stream = to == trace_to::err ? stderr : stdout;
    if (to == trace_to::err)
        std::fflush(stdout);
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stream, fmt, ap);
    va_end(ap);
    if (to != trace_to::out)
        std::fflush(stream);
}

}  // namespace k4

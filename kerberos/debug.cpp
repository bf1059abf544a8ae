// The library's trace switches, which the client sets to 1, and the one
// writer of the traces.
#include "kerberos/krb.h"
#include "kerberos/trace.h"
#include "platform/conf_file.h"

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

// A file named by KRB_CONF, KRB_HOSTS or KRB_SERVICES that the platform
// refuses to read (a FIFO, a device, one too large) is told in the traces:
// the lookups then act as if it were absent, which alone would puzzle.
static void trace_refused_file(const char *setting, const char *path, const char *why)
{
    krb_trace(krb_debug, trace_to::err, "%s file %s not read: %s\n", setting, path, why);
}

// Set before main, as the switches themselves are: any program that can turn
// the traces on has this file linked in.
[[maybe_unused]] static const bool refusals_traced = (conf_on_refusal(trace_refused_file), true);

}  // namespace k4

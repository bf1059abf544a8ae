// The progress traces of the request builder, the service-ticket request and
// the private message reader: a line on standard output while the module's
// switch is on. (The ticket store and the KDC exchange write to both streams
// and flush before waits, and keep traces of their own.)
#ifndef K4_KERBEROS_TRACE_H
#define K4_KERBEROS_TRACE_H

namespace k4 {

// Prints the text on standard output when `on` (krb_debug or
// krb_ap_req_debug) is non-zero; does nothing otherwise.
[[gnu::format(printf, 2, 3)]] void krb_trace(int on, const char *fmt, ...);

}  // namespace k4

#endif

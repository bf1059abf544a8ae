// The one writer of the library's traces: the progress lines of the request
// builder, the service-ticket request, the private message reader, the KDC
// exchange and the ticket store, and their error lines. Progress goes to
// standard output, flushed where the user must see it before a wait; an
// error line goes to standard error after standard output is flushed, so
// the two streams, merged in a pipe, read in the order things happened.
// Lines are otherwise left to stdio's buffer: the traces stay cheap.
#ifndef K4_KERBEROS_TRACE_H
#define K4_KERBEROS_TRACE_H

namespace k4 {

enum class trace_to {
    out,          // standard output
    out_flushed,  // standard output, flushed after the text
    err,          // standard error, standard output flushed first
};

// Writes the text where `to` says when `on` (krb_debug or krb_ap_req_debug)
// is non-zero; does nothing otherwise.
[[gnu::format(printf, 3, 4)]] void krb_trace(int on, trace_to to, const char *fmt, ...);

}  // namespace k4

#endif

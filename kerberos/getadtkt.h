// Internals of the service-ticket request that the tests and the fuzz target
// reach: the replaceable KDC transport and read-only views of the module's
// four packet records. Not part of the public interface.
#ifndef K4_KERBEROS_GETADTKT_H
#define K4_KERBEROS_GETADTKT_H

#include "kerberos/krb.h"

namespace k4 {

// What get_ad_tkt calls to exchange a request for a reply; send_to_kdc unless
// a test has put another in its place. A transport fills rpkt's data and sets
// rpkt's length to the number of bytes received.
using kdc_transport = int (*)(KTEXT pkt, KTEXT rpkt, const char *realm);
// Replaces the transport (null restores send_to_kdc); returns the previous
// one (null when it was send_to_kdc). Tests and fuzz targets only.
kdc_transport set_kdc_transport(kdc_transport transport);

// The request last sent, the reply last received, the deciphered part (all
// zero after every call) and the last ticket taken from a reply.
const KTEXT_ST &getadtkt_pkt_st();
const KTEXT_ST &getadtkt_rpkt_st();
const KTEXT_ST &getadtkt_cip_st();
const KTEXT_ST &getadtkt_tkt_st();

}  // namespace k4

#endif

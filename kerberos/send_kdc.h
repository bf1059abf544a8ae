// The KDC exchange's walk and its test hook. send_to_kdc itself is declared
// in krb.h; this header adds the steps of its way to a realm's KDCs, which
// the route finder (kdc_route.h) takes too, so that a diagnosis of a failed
// request cannot disagree with the exchange, and what the tests of the
// exchange need.
#ifndef K4_KERBEROS_SEND_KDC_H
#define K4_KERBEROS_SEND_KDC_H

#include <cstdint>

#include "kerberos/krb.h"

namespace k4 {

// One KDC host as the walk finds it: its name as the configuration file
// lists it, and the host lookup's record, or null when the lookup gives
// none the exchange can use (no record, no name, no address). Returns true
// to end the walk.
using kdc_host_visit = bool (*)(void *context, const char *name, const hostent *host);

// Each KDC host of realm in the configuration file's order, looked up as it
// comes (a later host is not looked up once an earlier one has answered).
// traced: the exchange's trace of each lookup, under krb_debug.
void kdc_walk_hosts(const char *realm, bool traced, kdc_host_visit visit, void *context);

// The KDC's port as the services lookup gives it, in network order; false
// when it has none. Untraced, and krb_udp_port is not touched.
[[nodiscard]] bool kdc_services_port(uint16_t *net_port);

// The first address of a host's record, as wide as an in_addr: the sender
// check compares whole in_addr values, so a shorter address is padded with
// zero bytes.
in_addr kdc_first_address(const hostent *host);

// Makes the nth allocation of the host list from now on fail (1: the next
// one); 0 turns the failure off. Counts across calls of send_to_kdc. For
// tests only: the programs never call it.
void send_kdc_fail_allocation(int nth);

}  // namespace k4

#endif

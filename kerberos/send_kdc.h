// The KDC exchange's test hook. send_to_kdc itself is declared in krb.h; this
// header adds only what the tests of the exchange need.
#ifndef K4_KERBEROS_SEND_KDC_H
#define K4_KERBEROS_SEND_KDC_H

namespace k4 {

// Makes the nth allocation of the host list from now on fail (1: the next
// one); 0 turns the failure off. Counts across calls of send_to_kdc. For
// tests only: the programs never call it.
void send_kdc_fail_allocation(int nth);

}  // namespace k4

#endif

// Where a request to the KDC goes (login's, get's), and why it went nowhere,
// in words: the library finds the route as its exchange walks it
// (kerberos/send_kdc.h), this module names the file and the entry that are
// missing, as report.cpp words the ticket area's failures. Used by
// login.cpp and get.cpp; `lead` starts each failure ("login failed: ").
#ifndef K4_TOOLS_TKTMGR_KDC_ROUTE_H
#define K4_TOOLS_TKTMGR_KDC_ROUTE_H

#include <cstdint>
#include <string>

#include "kerberos/kdc_route.h"

namespace tktmgr {

// The route to the realm's KDCs. 0 when the exchange can start (the port is
// known and at least one host has an address); otherwise the reason, naming
// the file or setting to change, is printed as a login failure and the exit
// status comes back.
int find_kdc_route(const char *realm, const char *lead, k4::kdc_route *route);

// When standard error is a terminal, a line saying whom the command now
// waits for: "waiting for the KDC of REALM at HOST:PORT...".
void announce_kdc_wait(const k4::kdc_route &route);

// A failed exchange (send_to_kdc's status) after `seconds` of waiting, in
// words naming the realm and the hosts tried; returns the exit status.
int kdc_exchange_failure(int code, const k4::kdc_route &route, long seconds, const char *lead);

// The KDC of `realm` refused to give a ticket for or to `principal` with
// an error reply's code: the code in words, for an unknown principal with
// the remedy. Returns the exit status.
int kdc_refusal(uint32_t code, const std::string &principal, const char *realm, const char *lead);

}  // namespace tktmgr

#endif

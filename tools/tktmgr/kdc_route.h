// Where a request to the KDC goes (login's, get's), and why it went nowhere: the
// realm's KDC hosts from the configuration file, their addresses from the
// hosts table and the KDC's port from the services table, looked up through
// the very lookups the library's exchange makes (krb_get_krbhst, the
// platform's host and service lookups), so that a failure can name the file
// and the entry that are missing. Changes nothing the exchange itself does.
// Used by login.cpp and get.cpp; `lead` starts each failure ("login
// failed: ").
#ifndef K4_TOOLS_TKTMGR_KDC_ROUTE_H
#define K4_TOOLS_TKTMGR_KDC_ROUTE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tktmgr {

struct kdc_host_route {
    std::string name;     // as the configuration file lists it
    std::string address;  // dotted, empty when the host lookup finds none
};

struct kdc_route {
    std::string realm;
    std::vector<kdc_host_route> hosts;  // in the order the exchange tries them
    uint16_t port = 0;                  // kerberos/udp, host order; 0 when absent
};

// The route to the realm's KDCs. 0 when the exchange can start (the port is
// known and at least one host has an address); otherwise the reason, naming
// the file or setting to change, is printed as a login failure and the exit
// status comes back.
int find_kdc_route(const char *realm, const char *lead, kdc_route *route);

// When standard error is a terminal, a line saying whom the command now
// waits for: "waiting for the KDC of REALM at HOST:PORT...".
void announce_kdc_wait(const kdc_route &route);

// A failed exchange (send_to_kdc's status) after `seconds` of waiting, in
// words naming the realm and the hosts tried; returns the exit status.
int kdc_exchange_failure(int code, const kdc_route &route, long seconds, const char *lead);

// The KDC of `realm` refused to give a ticket for or to `principal` with
// an error reply's code: the code in words, for an unknown principal with
// the remedy. Returns the exit status.
int kdc_refusal(uint32_t code, const std::string &principal, const char *realm, const char *lead);

}  // namespace tktmgr

#endif

// The route of a request to a realm's KDCs, and why there is none: the port
// and the hosts, each found by the exchange's own steps (send_kdc.h) and
// judged usable as the exchange judges, with the files whose state explains
// a failure. A program words the reason (tktmgr's kdc_route.cpp); this
// module prints nothing and traces nothing. Its own file, apart from the
// exchange, because its record is built of the standard library's strings:
// a program that only sends (the client) does not link it.
#ifndef K4_KERBEROS_KDC_ROUTE_H
#define K4_KERBEROS_KDC_ROUTE_H

#include <cstdint>
#include <string>
#include <vector>

namespace k4 {

// Where the route comes from, or why it could not.
enum class kdc_route_status {
    ready,       // the port is known and at least one host has an address
    no_port,     // the services lookup has no kerberos/udp
    no_hosts,    // the configuration file lists no KDC host for the realm
    no_address,  // hosts listed, but the host lookup gives none of them an address
};

// A file one of the route's lookups reads, as its setting names it.
struct kdc_route_file {
    std::string path;        // empty when the setting is not set: the host's own source serves
    std::string unreadable;  // why the file cannot be read; empty when it can
};

// One KDC host, in the order the exchange asks them.
struct kdc_route_host {
    std::string name;     // as the configuration file lists it
    std::string address;  // dotted, empty when the host lookup finds none
};

struct kdc_route {
    std::string realm;
    kdc_route_status status = kdc_route_status::no_port;
    uint16_t port = 0;  // kerberos/udp, host order; 0 when absent
    std::vector<kdc_route_host> hosts;
    // The files behind a failure, read only for the reason they explain:
    // the services table (KRB_SERVICES) for no_port; the realm
    // configuration (its path always set: KRB_CONF's file or the default)
    // otherwise, and the hosts table (KRB_HOSTS) for no_address.
    kdc_route_file conf, hosts_table, services;
};

// The route to realm's KDCs. Changes nothing the exchange does: the port it
// caches for the run is untouched.
void kdc_find_route(const char *realm, kdc_route *route);

}  // namespace k4

#endif

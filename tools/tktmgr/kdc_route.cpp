/* see kdc_route.h */
#include "tools/tktmgr/kdc_route.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "kerberos/krb.h"
#include "kerberos/krbconf.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

namespace {

// Where host names are looked up, for messages.
std::string hosts_source(const k4::kdc_route_file &table)
{
    if (table.path.empty())
        return "the host's resolver (KRB_HOSTS is not set)";
    std::string source = "the hosts file " + table.path + " (KRB_HOSTS)";
    if (!table.unreadable.empty())
        source += ", which cannot be read (" + table.unreadable + "),";
    return source;
}

// The service lookup found no kerberos/udp: say where it looked.
int no_kdc_port(const k4::kdc_route &r, const char *lead)
{
    const k4::kdc_route_file &table = r.services;
    if (table.path.empty())
        return report_failure(
            "%sthe system's services database has no entry kerberos/udp, the KDC's "
            "port; set KRB_SERVICES to a services file with a line \"kerberos PORT/udp\"",
            lead);
    if (!table.unreadable.empty())
        return report_failure(
            "%sthe services file %s (KRB_SERVICES) cannot be read (%s); it must "
            "give the KDC's port in a line \"kerberos PORT/udp\"",
            lead, table.path.c_str(), table.unreadable.c_str());
    return report_failure(
        "%sthe services file %s (KRB_SERVICES) has no entry kerberos/udp, the "
        "KDC's port; add a line \"kerberos PORT/udp\" with the KDC's port",
        lead, table.path.c_str());
}

// No listed host has an address: say where the hosts came from.
int no_kdc_host(const k4::kdc_route &r, const char *lead)
{
    const char *conf = r.conf.path.c_str();
    if (!r.conf.unreadable.empty())
        return report_failure(
            "%sno KDC host found for the realm %s: the configuration file %s "
            "(KRB_CONF) cannot be read (%s), so only the built-in host \"%s\" was tried, and %s "
            "does not know it; set KRB_CONF to a file that lists the realm's KDC hosts",
            lead, r.realm.c_str(), conf, r.conf.unreadable.c_str(), k4::KRB_DEFAULT_HOST,
            hosts_source(r.hosts_table).c_str());
    if (r.status == k4::kdc_route_status::no_hosts) {
        // Realm names are case-sensitive: "example.org" is not the
        // realm EXAMPLE.ORG the file lists, and a line for it would only
        // make a second realm.
        std::string upper = r.realm;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        char host[k4::MAX_HSTNM];
        if (upper != r.realm && k4::krb_get_krbhst(host, upper.c_str(), 1) == k4::KSUCCESS)
            return report_failure(
                "%sthe configuration file %s (KRB_CONF) names no KDC for the realm %s, but does for %s: "
                "realm names are case-sensitive; give the realm as %s",
                lead, conf, r.realm.c_str(), upper.c_str(), upper.c_str());
        return report_failure(
            "%sthe configuration file %s (KRB_CONF) names no KDC for the realm %s; "
            "add a line \"%s HOST\", or check the realm's name",
            lead, conf, r.realm.c_str(), r.realm.c_str());
    }
    std::string names;
    for (const k4::kdc_route_host &h : r.hosts)
        names += (names.empty() ? "" : ", ") + h.name;
    return report_failure(
        "%sno KDC host found for the realm %s: %s does not know %s, listed in the "
        "configuration file %s (KRB_CONF); add %s or correct the file",
        lead, r.realm.c_str(), hosts_source(r.hosts_table).c_str(), names.c_str(), conf,
        r.hosts.size() == 1 ? "the host" : "the hosts");
}

// "name:port, name:port" of the hosts the exchange will ask; with the
// addresses when `addresses` is set.
std::string hosts_asked(const k4::kdc_route &r, bool addresses)
{
    std::string text;
    for (const k4::kdc_route_host &h : r.hosts) {
        if (h.address.empty())
            continue;
        if (!text.empty())
            text += ", ";
        text += addresses ? h.name + " (" + h.address + ":" + std::to_string(r.port) + ")"
                          : h.name + ":" + std::to_string(r.port);
    }
    return text;
}

}  // namespace

/* see kdc_route.h */
int find_kdc_route(const char *realm, const char *lead, k4::kdc_route *route)
{
    k4::kdc_find_route(realm, route);
    switch (route->status) {
    case k4::kdc_route_status::ready:
        return 0;
    case k4::kdc_route_status::no_port:
        return no_kdc_port(*route, lead);
    default:
        return no_kdc_host(*route, lead);
    }
}

/* see kdc_route.h */
void announce_kdc_wait(const k4::kdc_route &route)
{
    if (isatty(STDERR_FILENO) == 0)
        return;
    std::fprintf(stderr, "waiting for the KDC of %s at %s...\n", route.realm.c_str(),
                 hosts_asked(route, false).c_str());
    std::fflush(stderr);
}

/* see kdc_route.h */
int kdc_exchange_failure(int code, const k4::kdc_route &route, long seconds, const char *lead)
{
    if (code == k4::SKDC_RETRY)
        return report_failure(
            "%sno answer from the KDC of %s: asked %s and waited %ld s; check that "
            "the KDC runs there, on that UDP port, and answers from that address",
            lead, route.realm.c_str(), hosts_asked(route, true).c_str(), seconds);
    return report_failure("%scannot send the request to the KDC of %s at %s: %s", lead, route.realm.c_str(),
                          hosts_asked(route, true).c_str(), k4::krb_err_text(code));
}

/* see kdc_route.h */
int kdc_refusal(uint32_t code, const std::string &principal, const char *realm, const char *lead)
{
    if (code == 0)
        return report_failure("%sthe KDC refused without a reason (error code 0)", lead);
    if (code > static_cast<uint32_t>(INT32_MAX))
        return report_failure("%sUnknown error %u", lead, code);
    if (code == static_cast<uint32_t>(k4::KDC_PR_UNKNOWN))
        return report_failure(
            "%sthe KDC of %s knows no principal %s (%s); check the name, or have it added to the "
            "KDC's database",
            lead, realm, principal.c_str(), k4::krb_err_text(k4::KDC_PR_UNKNOWN));
    return report_failure("%s%s", lead, k4::krb_err_text(static_cast<int>(code)));
}

}  // namespace tktmgr

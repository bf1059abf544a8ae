/* see kdc_route.h */
#include "tools/tktmgr/kdc_route.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/krbconf.h"
#include "platform/conf_file.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

namespace {

// A setting that names a file, as the lookups read it: set and not empty.
const char *file_setting(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// Whether the library can read the file that `setting` names, a file of at
// most `limit` bytes; *why when not.
bool file_readable(const char *setting, const char *path, std::size_t limit, std::string *why)
{
    k4::conf_file f;
    k4::conf_status status = k4::conf_open(setting, path, limit, &f);
    if (status != k4::conf_status::read) {
        *why = k4::conf_status_text(status, limit);
        return false;
    }
    k4::conf_close(&f);
    return true;
}

// Where host names are looked up, for messages.
std::string hosts_source()
{
    const char *table = file_setting("KRB_HOSTS");
    if (table == nullptr)
        return "the host's resolver (KRB_HOSTS is not set)";
    std::string source = std::string("the hosts file ") + table + " (KRB_HOSTS)";
    if (std::string why; !file_readable("KRB_HOSTS", table, k4::NAME_TABLE_MAX, &why))
        source += ", which cannot be read (" + why + "),";
    return source;
}

// The service lookup found no kerberos/udp: say where it looked.
int no_kdc_port(const char *lead)
{
    const char *table = file_setting("KRB_SERVICES");
    if (table == nullptr)
        return report_failure(
            "%sthe system's services database has no entry kerberos/udp, the KDC's "
            "port; set KRB_SERVICES to a services file with a line \"kerberos PORT/udp\"",
            lead);
    if (std::string why; !file_readable("KRB_SERVICES", table, k4::NAME_TABLE_MAX, &why))
        return report_failure(
            "%sthe services file %s (KRB_SERVICES) cannot be read (%s); it must "
            "give the KDC's port in a line \"kerberos PORT/udp\"",
            lead, table, why.c_str());
    return report_failure(
        "%sthe services file %s (KRB_SERVICES) has no entry kerberos/udp, the "
        "KDC's port; add a line \"kerberos PORT/udp\" with the KDC's port",
        lead, table);
}

// No listed host has an address: say where the hosts came from.
int no_kdc_host(const kdc_route &r, const char *lead)
{
    std::string conf = k4::krbconf_path();
    if (std::string why; !file_readable("KRB_CONF", conf.c_str(), k4::KRB_CONF_MAX, &why))
        return report_failure(
            "%sno KDC host found for the realm %s: the configuration file %s "
            "(KRB_CONF) cannot be read (%s), so only the built-in host \"%s\" was tried, and %s "
            "does not know it; set KRB_CONF to a file that lists the realm's KDC hosts",
            lead, r.realm.c_str(), conf.c_str(), why.c_str(), k4::KRB_DEFAULT_HOST, hosts_source().c_str());
    if (r.hosts.empty()) {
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
                lead, conf.c_str(), r.realm.c_str(), upper.c_str(), upper.c_str());
        return report_failure(
            "%sthe configuration file %s (KRB_CONF) names no KDC for the realm %s; "
            "add a line \"%s HOST\", or check the realm's name",
            lead, conf.c_str(), r.realm.c_str(), r.realm.c_str());
    }
    std::string names;
    for (const kdc_host_route &h : r.hosts)
        names += (names.empty() ? "" : ", ") + h.name;
    return report_failure(
        "%sno KDC host found for the realm %s: %s does not know %s, listed in the "
        "configuration file %s (KRB_CONF); add %s or correct the file",
        lead, r.realm.c_str(), hosts_source().c_str(), names.c_str(), conf.c_str(),
        r.hosts.size() == 1 ? "the host" : "the hosts");
}

// "name:port, name:port" of the hosts the exchange will ask; with the
// addresses when `addresses` is set.
std::string hosts_asked(const kdc_route &r, bool addresses)
{
    std::string text;
    for (const kdc_host_route &h : r.hosts) {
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
int find_kdc_route(const char *realm, const char *lead, kdc_route *route)
{
    route->realm = realm;
    k4::servent *sp = k4::getservbyname("kerberos", "udp");
    if (sp == nullptr)
        return no_kdc_port(lead);
    route->port = k4::ntohs(static_cast<uint16_t>(sp->s_port));

    bool any = false;
    char name[k4::MAX_HSTNM];
    for (int i = 1; k4::krb_get_krbhst(name, realm, i) == k4::KSUCCESS; ++i) {
        kdc_host_route h{name, {}};
        // Usable as the exchange judges a record: a name and an address.
        k4::hostent *e = k4::gethostbyname(name);
        if (e != nullptr && e->h_name != nullptr && e->h_addr_list != nullptr && e->h_addr_list[0] != nullptr) {
            k4::in_addr a{};
            std::size_t len = e->h_length > 0 ? static_cast<std::size_t>(e->h_length) : 0;
            std::memcpy(&a, e->h_addr_list[0], len < sizeof a ? len : sizeof a);
            h.address = k4::inet_ntoa(a);
            any = true;
        }
        route->hosts.push_back(h);
    }
    return any ? 0 : no_kdc_host(*route, lead);
}

/* see kdc_route.h */
void announce_kdc_wait(const kdc_route &route)
{
    if (isatty(STDERR_FILENO) == 0)
        return;
    std::fprintf(stderr, "waiting for the KDC of %s at %s...\n", route.realm.c_str(),
                 hosts_asked(route, false).c_str());
    std::fflush(stderr);
}

/* see kdc_route.h */
int kdc_exchange_failure(int code, const kdc_route &route, long seconds, const char *lead)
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

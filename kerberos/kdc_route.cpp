/* see kdc_route.h */
#include "kerberos/kdc_route.h"

#include <cstdlib>

#include "kerberos/krbconf.h"
#include "kerberos/send_kdc.h"
#include "platform/conf_file.h"
#include "platform/names.h"

namespace k4 {

// The file a lookup reads, as its setting names it (set and not empty), and
// whether it can be read; nothing when the setting is not set.
static kdc_route_file route_file(const char *setting, const char *path, std::size_t limit)
{
    kdc_route_file f;
    if (path == nullptr || *path == '\0')
        return f;
    f.path = path;
    conf_file file;
    conf_status status = conf_open(setting, path, limit, &file);
    if (status == conf_status::read)
        conf_close(&file);
    else
        f.unreadable = conf_status_text(status, limit);
    return f;
}

// Every host the walk finds goes into the route, with or without an
// address: the reason for a failure names them all.
static bool note_host(void *context, const char *name, const hostent *host)
{
    kdc_route *route = static_cast<kdc_route *>(context);
    route->hosts.push_back({name, host != nullptr ? inet_ntoa(kdc_first_address(host)) : ""});
    return false;
}

/* see kdc_route.h */
void kdc_find_route(const char *realm, kdc_route *route)
{
    *route = kdc_route{};
    route->realm = realm;
    uint16_t net_port;
    if (!kdc_services_port(&net_port)) {
        route->services = route_file("KRB_SERVICES", std::getenv("KRB_SERVICES"), NAME_TABLE_MAX);
        return;
    }
    route->port = ntohs(net_port);
    kdc_walk_hosts(realm, false, note_host, route);
    bool any = false;
    for (const kdc_route_host &h : route->hosts)
        any = any || !h.address.empty();
    if (any) {
        route->status = kdc_route_status::ready;
        return;
    }
    route->status = route->hosts.empty() ? kdc_route_status::no_hosts : kdc_route_status::no_address;
    route->conf = route_file("KRB_CONF", krbconf_path(), KRB_CONF_MAX);
    // The hosts table matters only when there were names to look up.
    if (route->status == kdc_route_status::no_address)
        route->hosts_table = route_file("KRB_HOSTS", std::getenv("KRB_HOSTS"), NAME_TABLE_MAX);
}

}  // namespace k4

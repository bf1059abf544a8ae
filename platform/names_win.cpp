// The host's part of the name service on Windows: Winsock's getaddrinfo for
// the resolver and its getservbyname for the services database (the host's
// own services file).
#include "platform/names_host.h"
#include "platform/winsock_start.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace k4 {

/* see names_host.h */
hostent *host_resolve(const char *name, host_filler fill)
{
    if (!winsock_started())
        return nullptr;
    ADDRINFOA hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    ADDRINFOA *res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
        return nullptr;
    hostent *found = nullptr;
    for (ADDRINFOA *ai = res; ai != nullptr && found == nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(SOCKADDR_IN))
            continue;
        SOCKADDR_IN v4;
        std::memcpy(&v4, ai->ai_addr, sizeof v4);
        unsigned char addr[4];
        std::memcpy(addr, &v4.sin_addr.s_addr, 4);
        char *names[1] = {res->ai_canonname != nullptr ? res->ai_canonname : const_cast<char *>(name)};
        found = fill(addr, names, 1);
    }
    ::freeaddrinfo(res);
    return found;
}

/* see names_host.h */
servent *host_service(const char *name, const char *proto, service_filler fill)
{
    if (!winsock_started())
        return nullptr;
    // Winsock's record is its thread's own until the next lookup: copied
    // at once by fill.
    const ::servent *got = ::getservbyname(name, proto);
    if (got == nullptr)
        return nullptr;
    // Winsock keeps the port in network order, as BSD does.
    return fill(got->s_name, got->s_aliases, got->s_proto, static_cast<uint16_t>(got->s_port));
}

}  // namespace k4

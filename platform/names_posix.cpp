// The host's part of the name service on POSIX: getaddrinfo for the
// resolver, getservbyname_r for /etc/services.
#include "platform/names_host.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace k4 {

/* see names_host.h */
hostent *host_resolve(const char *name, host_filler fill)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
        return nullptr;
    hostent *found = nullptr;
    for (struct addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(struct ::sockaddr_in))
            continue;
        struct ::sockaddr_in v4;
        std::memcpy(&v4, ai->ai_addr, sizeof v4);
        unsigned char addr[4];
        std::memcpy(addr, &v4.sin_addr.s_addr, 4);
        const char *canon = res->ai_canonname != nullptr ? res->ai_canonname : name;
        char *names[1] = {const_cast<char *>(canon)};
        found = fill(addr, names, 1);
        break;
    }
    ::freeaddrinfo(res);
    return found;
}

/* see names_host.h */
servent *host_service(const char *name, const char *proto, service_filler fill)
{
    struct ::servent result;
    struct ::servent *got = nullptr;
    char buf[4096];
    if (::getservbyname_r(name, proto, &result, buf, sizeof buf, &got) != 0 || got == nullptr)
        return nullptr;
    // The system keeps the port in network order in the low 16 bits already.
    return fill(got->s_name, got->s_aliases, got->s_proto, static_cast<uint16_t>(got->s_port));
}

}  // namespace k4

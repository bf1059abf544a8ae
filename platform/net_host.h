// What the two host halves of the socket interface (net_posix.cpp and
// net_win.cpp) share: the read set's size, the datagram stand-in of the
// tests (in net.cpp) and the copy of an address between the platform's
// record and the host's. Platform-internal: only net*.cpp include it.
#ifndef K4_PLATFORM_NET_HOST_H
#define K4_PLATFORM_NET_HOST_H

#include <cstring>

#include "platform/platform.h"

namespace k4 {

// Descriptors a read set can hold: 0 to FD_BITS - 1.
constexpr int FD_BITS = 32 * 4;

// The stand-in's share of each call, for descriptor fd (see
// platform/datagram_stand_in.h). Each returns true when the stand-in has
// answered the call, with the result in *result; false leaves it to the host.
bool stand_in_socket(int type, int *result);
bool stand_in_sendto(int fd, const void *buf, int len, const sockaddr_in *to, int *result);
bool stand_in_recvfrom(int fd, void *buf, int len, sockaddr_in *from, int *fromlen, int *result);
bool stand_in_select(int nfds, fd_set *readfds, int *result);
bool stand_in_close(int fd, int *result);

// The platform's address into the host's IPv4 record (HostV4 is the host's
// sockaddr_in, host_inet its AF_INET). The two hosts name the address's
// member differently; its four bytes, in network order, are the same.
template <class HostV4>
void to_host(const sockaddr_in *in, HostV4 *out, int host_inet)
{
    std::memset(out, 0, sizeof *out);
    out->sin_family = static_cast<decltype(out->sin_family)>(in->sin_family == K4_AF_INET ? host_inet : in->sin_family);
    out->sin_port = in->sin_port;  // both in network order
    static_assert(sizeof out->sin_addr == sizeof in->sin_addr.s_addr);
    std::memcpy(&out->sin_addr, &in->sin_addr.s_addr, sizeof out->sin_addr);
}

// The host's address record (HostStorage is its sockaddr_storage) into the
// platform's; a family other than IPv4 keeps only its number.
template <class HostV4, class HostStorage>
void from_host(const HostStorage *in, sockaddr_in *out, int host_inet)
{
    std::memset(out, 0, sizeof *out);
    if (in->ss_family == host_inet) {
        HostV4 v4;
        std::memcpy(&v4, in, sizeof v4);
        out->sin_family = K4_AF_INET;
        out->sin_port = v4.sin_port;
        std::memcpy(&out->sin_addr.s_addr, &v4.sin_addr, sizeof out->sin_addr.s_addr);
    } else {
        out->sin_family = static_cast<int16_t>(in->ss_family);
    }
}

}  // namespace k4

#endif

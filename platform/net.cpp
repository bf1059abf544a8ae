// The host-independent part of the socket interface: the 128-bit read set,
// the dotted text of an address, the byte-order helpers and the datagram
// stand-in of the tests. Owns the text buffer of inet_ntoa and the
// stand-in's installation. The host's own calls are in net_posix.cpp or
// net_win.cpp.
#include "platform/net_host.h"
#include "platform/datagram_stand_in.h"

#include <cstdio>
#include <cstring>

// The C library may define its own byte-order conversions as macros; ours are
// real functions of the namespace.
#undef htonl
#undef ntohl
#undef htons
#undef ntohs

namespace k4 {

// --------------------------------------------------------------- read set

void fd_zero(fd_set *set)
{
    for (uint32_t &w : set->fds_bits)
        w = 0;
}

void fd_set_bit(int fd, fd_set *set)
{
    if (fd >= 0 && fd < FD_BITS)
        set->fds_bits[fd / 32] |= uint32_t{1} << (fd % 32);
}

int fd_isset(int fd, const fd_set *set)
{
    if (fd < 0 || fd >= FD_BITS)
        return 0;
    return (set->fds_bits[fd / 32] >> (fd % 32)) & 1u;
}

// ---------------------------------------------------- datagram stand-in

static const datagram_stand_in *stand_in = nullptr;
static int stand_in_sockets = 0;

const datagram_stand_in *set_datagram_stand_in(const datagram_stand_in *next)
{
    const datagram_stand_in *previous = stand_in;
    stand_in = next;
    stand_in_sockets = 0;
    return previous;
}

int datagram_stand_in_open() { return stand_in_sockets; }

static bool stands_in(int fd) { return stand_in != nullptr && fd == STAND_IN_FD; }

/* see net_host.h */
bool stand_in_socket(int type, int *result)
{
    if (type != K4_SOCK_DGRAM || stand_in == nullptr)
        return false;
    ++stand_in_sockets;
    *result = STAND_IN_FD;
    return true;
}

/* see net_host.h */
bool stand_in_sendto(int fd, const void *buf, int len, const sockaddr_in *to, int *result)
{
    if (!stands_in(fd))
        return false;
    *result = stand_in->send(static_cast<const unsigned char *>(buf), len, to);
    return true;
}

/* see net_host.h */
bool stand_in_recvfrom(int fd, void *buf, int len, sockaddr_in *from, int *fromlen, int *result)
{
    if (!stands_in(fd))
        return false;
    sockaddr_in sender{};
    int got = stand_in->receive(static_cast<unsigned char *>(buf), len, &sender);
    if (got >= 0 && from != nullptr) {
        *from = sender;
        *fromlen = sizeof(sockaddr_in);
    }
    *result = got;
    return true;
}

/* see net_host.h */
bool stand_in_select(int nfds, fd_set *readfds, int *result)
{
    if (stand_in == nullptr || readfds == nullptr || !fd_isset(STAND_IN_FD, readfds) || STAND_IN_FD >= nfds)
        return false;
    // The stand-in answers for the whole set, at once.
    bool ready = stand_in->ready();
    fd_zero(readfds);
    if (ready)
        fd_set_bit(STAND_IN_FD, readfds);
    *result = ready ? 1 : 0;
    return true;
}

/* see net_host.h */
bool stand_in_close(int fd, int *result)
{
    if (!stands_in(fd))
        return false;
    --stand_in_sockets;
    *result = 0;
    return true;
}

// ------------------------------------------------------ text and order

char *inet_ntoa(in_addr addr)
{
    static char text[16];
    unsigned char b[4];
    std::memcpy(b, &addr.s_addr, sizeof b);  // network order: first byte first
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

uint32_t htonl(uint32_t v)
{
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    uint32_t out;
    std::memcpy(&out, b, sizeof out);
    return out;
}

// Swapping to network order and back is the same step.
uint32_t ntohl(uint32_t v) { return htonl(v); }

uint16_t htons(uint16_t v)
{
    unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    uint16_t out;
    std::memcpy(&out, b, sizeof out);
    return out;
}

uint16_t ntohs(uint16_t v) { return htons(v); }

}  // namespace k4

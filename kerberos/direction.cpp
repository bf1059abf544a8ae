/* see direction.h */
#include "kerberos/direction.h"

#include <cstring>

namespace k4 {

// An address or port read as its bytes stand, least significant first.
static int32_t addr_number(const in_addr &a)
{
    unsigned char b[4];
    std::memcpy(b, &a.s_addr, sizeof b);
    uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return static_cast<int32_t>(v);
}

static uint32_t port_number(uint16_t port)
{
    unsigned char b[2];
    std::memcpy(b, &port, sizeof b);
    return b[0] | (b[1] << 8);
}

bool time_negated(const sockaddr_in *sender, const sockaddr_in *receiver)
{
    int32_t from_num = addr_number(sender->sin_addr);
    int32_t to_num = addr_number(receiver->sin_addr);
    return from_num < to_num ||
           (from_num == to_num && port_number(sender->sin_port) < port_number(receiver->sin_port));
}

}  // namespace k4

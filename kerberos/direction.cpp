/* see direction.h */
#include "kerberos/direction.h"

#include "kerberos/bytes.h"

namespace k4 {

// An address or port read as its bytes stand, least significant first.
static int32_t addr_number(const in_addr &a)
{
    rd_cursor c = rd_open(&a.s_addr, sizeof a.s_addr, 1);
    return static_cast<int32_t>(rd_u32(&c));
}

static uint32_t port_number(const uint16_t &port)
{
    rd_cursor c = rd_open(&port, sizeof port, 1);
    return rd_u16(&c);
}

bool time_negated(const sockaddr_in *sender, const sockaddr_in *receiver)
{
    int32_t from_num = addr_number(sender->sin_addr);
    int32_t to_num = addr_number(receiver->sin_addr);
    return from_num < to_num || (from_num == to_num && port_number(sender->sin_port) < port_number(receiver->sin_port));
}

}  // namespace k4

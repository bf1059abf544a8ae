// The private message's writer: the sending side of krb_rd_priv. Seals the
// caller's data with this side's address and time in the session key, in
// this host's byte order. Keeps nothing between calls; the caller owns the
// key, its schedule and the records. Called by krb_recvauth for the mutual
// proof, and by a server that sends its application data sealed.
#include "kerberos/bytes.h"
#include "kerberos/direction.h"
#include "kerberos/server.h"

namespace k4 {

// Version, type and the enciphered part's length; then, sealed, the data's
// length, the data, the sub-second count, the address and the time.
constexpr std::size_t PRIV_HEADER = 6;
constexpr std::size_t PRIV_SEALED_FIXED = 13;
constexpr uint32_t USEC_PER_COUNT = 5000;  // the sub-second count is in 5 ms steps

/* see server.h */
int krb_mk_priv(const unsigned char *in, KTEXT out, uint32_t length, const des_key_schedule schedule,
                const des_cblock key, const sockaddr_in *sender, const sockaddr_in *receiver)
{
    out->length = 0;
    uint64_t sealed = (uint64_t{length} + PRIV_SEALED_FIXED + 7) / 8 * 8;
    if (PRIV_HEADER + sealed > sizeof out->dat)
        return KFAILURE;

    timeval now{};
    gettimeofday(&now, nullptr);
    uint32_t t = time_negated(sender, receiver) ? 0u - now.tv_sec : now.tv_sec;

    wr_cursor w = wr_open(out->dat, sizeof out->dat, host_byte_order());
    wr_u8(&w, K4_PROTOCOL_VERSION);
    wr_u8(&w, static_cast<uint8_t>(K4_MSG_PRIVATE | host_byte_order()));
    wr_u32(&w, static_cast<uint32_t>(sealed));
    wr_u32(&w, length);
    wr_bytes(&w, in, length);
    wr_u8(&w, static_cast<uint8_t>(now.tv_usec / USEC_PER_COUNT));
    wr_bytes(&w, &sender->sin_addr.s_addr, 4);
    wr_u32(&w, t);
    wr_zeros(&w, PRIV_HEADER + sealed - w.off);
    if (w.failed)
        return KFAILURE;
    des_pcbc_encrypt(out->dat + PRIV_HEADER, out->dat + PRIV_HEADER, static_cast<int32_t>(sealed), schedule, key, 1);
    out->length = static_cast<int16_t>(w.off);
    return KSUCCESS;
}

}  // namespace k4

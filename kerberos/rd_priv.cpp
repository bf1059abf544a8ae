// The private message reader: deciphers a peer's private message in place and
// checks its version, type, lengths, sender address and freshness. Owns its
// working values (c_length, local_time, delta_t, src_addr) and sets
// private_msg_ver. The message's integers are read in the order its type
// byte marks. Does not copy the application data:
// m_data points into the caller's buffer. Called by krb_sendauth.
#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/direction.h"
#include "kerberos/krb.h"
#include "kerberos/trace.h"

namespace k4 {

static struct {
    uint32_t c_length;
    timeval local_time;
    int32_t delta_t;
    uint32_t src_addr;
} priv;

// Version, type and the enciphered part's length come first. The fixed
// fields around the application data take 19 bytes: those 6, its length (4),
// then the sub-second byte, the address and the time (9).
constexpr uint32_t PRIV_HEADER = 6;
constexpr uint32_t PRIV_FIXED = 19;

// Version and type, single bytes: the type byte says the order of everything
// after it. On success *c reads in that order, standing after the type byte.
static int32_t read_header(unsigned char *in, uint32_t in_length, rd_cursor *c)
{
    if (in_length < PRIV_HEADER)
        return RD_AP_MODIFIED;
    rd_cursor head = rd_open(in, in_length, 0);
    int version = rd_u8(&head);
    if (version != K4_PROTOCOL_VERSION && version != 3)
        return RD_AP_VERSION;
    private_msg_ver = version;
    int type = rd_u8(&head);
    if ((type & ~1) != K4_MSG_PRIVATE)
        return RD_AP_MSG_TYPE;
    *c = rd_open(in, in_length, type & 1);
    rd_seek(c, head.off);
    return KSUCCESS;
}

// Takes the enciphered part's length and deciphers it in place. Deciphering
// touches whole 8-byte blocks, so they all must lie inside.
static int32_t decipher(unsigned char *in, uint32_t in_length, rd_cursor *c, const des_key_schedule schedule,
                        const des_cblock key)
{
    priv.c_length = rd_u32(c);
    if (PRIV_HEADER + (static_cast<uint64_t>(priv.c_length) + 7) / 8 * 8 > in_length)
        return RD_AP_MODIFIED;
    des_pcbc_encrypt(in + PRIV_HEADER, in + PRIV_HEADER, static_cast<int32_t>(priv.c_length), schedule, key, 0);
    return KSUCCESS;
}

// The deciphered fields: the application data, the sub-second byte, the
// sender's address (which must be sender's) and its time as sent.
static int32_t read_fields(unsigned char *in, uint32_t in_length, rd_cursor *c, const sockaddr_in *sender,
                           MSG_DAT *m_data)
{
    uint32_t app_length = rd_u32(c);
    m_data->app_length = app_length;
    if (in_length < PRIV_FIXED || app_length > in_length - PRIV_FIXED)
        return RD_AP_MODIFIED;
    m_data->app_data = in + PRIV_HEADER + 4;
    rd_skip(c, app_length);
    m_data->time_5ms = rd_u8(c);

    // The address is never swapped: it stands as it does in memory.
    unsigned char from[4] = {};
    rd_bytes(c, from, sizeof from);
    rd_cursor addr = rd_open(from, sizeof from, host_byte_order());
    priv.src_addr = rd_u32(&addr);
    if (std::memcmp(from, &sender->sin_addr.s_addr, sizeof from) != 0)
        return RD_AP_MODIFIED;

    m_data->time_sec = static_cast<int32_t>(rd_u32(c));
    return c->failed ? RD_AP_MODIFIED : KSUCCESS;
}

// Removes the direction's sign from the sender's time and judges its distance
// from the local clock.
static int32_t check_time(const sockaddr_in *sender, const sockaddr_in *receiver, MSG_DAT *m_data)
{
    if (time_negated(sender, receiver))
        m_data->time_sec = static_cast<int32_t>(0u - static_cast<uint32_t>(m_data->time_sec));

    int64_t d = static_cast<int64_t>(static_cast<int32_t>(priv.local_time.tv_sec)) - m_data->time_sec;
    if (d < 0)
        d = -d;
    priv.delta_t = d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
    if (d > K4_CLOCK_SKEW)
        return RD_AP_TIME;
    krb_trace(krb_debug, trace_to::out, "\ndelta_t = %d", priv.delta_t);
    return KSUCCESS;
}

/* see krb.h */
int32_t krb_rd_priv(unsigned char *in, uint32_t in_length, const des_key_schedule schedule, const des_cblock key,
                    const sockaddr_in *sender, const sockaddr_in *receiver, MSG_DAT *m_data)
{
    if (gettimeofday(&priv.local_time, nullptr) != 0)
        return -1;
    rd_cursor c{};
    int32_t status = read_header(in, in_length, &c);
    if (status == KSUCCESS)
        status = decipher(in, in_length, &c, schedule, key);
    if (status == KSUCCESS)
        status = read_fields(in, in_length, &c, sender, m_data);
    if (status == KSUCCESS)
        status = check_time(sender, receiver, m_data);
    return status;
}

}  // namespace k4

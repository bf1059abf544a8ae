// The connection set-up as the server serves it: the other side of
// krb_sendauth. Reads the "AUTHV0.1" framing and the request over a
// connected stream socket, has krb_rd_req check the request and, for mutual
// authentication, sends the proof. Keeps nothing between calls; the caller
// owns the socket and every record passed in.
#include <cerrno>
#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/server.h"
#include "wipe/wipe.h"

namespace k4 {

constexpr int FRAME_HEAD = 20;  // tag, version, length
constexpr int LEN_FIELD = 4;
constexpr std::size_t TAG_LEN = 8;

// The framing's head and the request into ticket, the version text into
// version (K4_VERSION_LEN + 1 bytes).
static int read_framing(int fd, KTEXT ticket, char *version)
{
    // What does not arrive whole is a generic failure: errno, as the read
    // left it, tells a closed connection from a time-out.
    errno = 0;
    unsigned char head[FRAME_HEAD];
    if (krb_net_read(fd, reinterpret_cast<char *>(head), FRAME_HEAD) != FRAME_HEAD)
        return KFAILURE;
    rd_cursor c = rd_open(head, sizeof head, 0);
    const unsigned char *tag = rd_skip(&c, TAG_LEN);
    rd_bytes(&c, version, K4_VERSION_LEN);
    version[K4_VERSION_LEN] = '\0';
    uint32_t len = rd_u32(&c);
    if (c.failed || std::memcmp(tag, "AUTHV0.1", TAG_LEN) != 0)
        return KFAILURE;
    if (len < 1 || len > static_cast<uint32_t>(MAX_KTXT_LEN))
        return KFAILURE;
    int n = static_cast<int>(len);
    if (krb_net_read(fd, reinterpret_cast<char *>(ticket->dat), n) != n)
        return KFAILURE;
    ticket->length = static_cast<int16_t>(n);
    return KSUCCESS;
}

// The checksum plus one, most significant byte first, sealed from laddr to
// faddr, after its 4-byte length.
static int send_proof(int fd, const AUTH_DAT *kdata, des_key_schedule schedule, const sockaddr_in *faddr,
                      const sockaddr_in *laddr)
{
    if (des_key_sched(kdata->session, schedule) != 0)
        return KFAILURE;
    unsigned char proof[4];
    wr_cursor p = wr_open(proof, sizeof proof, 0);
    wr_u32(&p, kdata->checksum + 1u);
    KTEXT_ST priv;
    int rem = krb_mk_priv(proof, &priv, sizeof proof, schedule, kdata->session, laddr, faddr);
    if (rem != KSUCCESS)
        return rem;

    unsigned char buf[LEN_FIELD + MAX_KTXT_LEN];
    wr_cursor w = wr_open(buf, sizeof buf, 0);
    wr_u32(&w, static_cast<uint32_t>(priv.length));
    wr_bytes(&w, priv.dat, static_cast<std::size_t>(priv.length));
    if (w.failed)
        return KFAILURE;
    int n = static_cast<int>(w.off);
    int put = krb_net_write(fd, reinterpret_cast<const char *>(buf), n);
    return put == n ? KSUCCESS : put;
}

/* see server.h */
int krb_recvauth(int32_t options, int fd, KTEXT ticket, const service_key *key, const sockaddr_in *faddr,
                 const sockaddr_in *laddr, AUTH_DAT *kdata, des_key_schedule schedule, char *version)
{
    int rem = read_framing(fd, ticket, version);
    if (rem != KSUCCESS)
        return rem;
    rem = krb_rd_req(ticket, key, faddr->sin_addr, kdata);
    if (rem != KSUCCESS || !(options & K4_OPT_MUTUAL))
        return rem;
    rem = send_proof(fd, kdata, schedule, faddr, laddr);
    if (rem != KSUCCESS) {
        // The call fails, so the caller is left no key to wipe.
        krb_wipe(kdata->session, sizeof kdata->session);
        krb_wipe(schedule, sizeof(des_key_schedule));
    }
    return rem;
}

}  // namespace k4

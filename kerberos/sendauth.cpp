// The authenticated connection set-up: builds (or takes) the application
// request, sends it in the "AUTHV0.1" framing over a connected stream socket
// and, for mutual authentication, reads and checks the server's private
// answer. Also krb_sendsvc. Keeps only the last answer, which the caller's
// MSG_DAT points into; the caller owns the socket and every record passed
// in. Called by the client's main.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/krb.h"
#include "kerberos/tkt_lifecycle.h"
#include "wipe/wipe.h"

namespace k4 {

constexpr int FRAME_BUF = 512;
constexpr int FRAME_HEAD = 20;  // tag, version, length
constexpr int MAX_FRAMED_REQUEST = FRAME_BUF - FRAME_HEAD;
constexpr int MAX_PRIV_REPLY = 1024;
constexpr int LEN_FIELD = 4;
constexpr std::size_t TAG_LEN = 8;
constexpr std::size_t VERSION_LEN = 8;

// A reply that did not arrive whole: the socket's error, or the generic
// failure when the peer simply closed.
static int short_read() { return errno != 0 ? errno : KFAILURE; }

// The result of one raw write of n bytes, as the bare-ticket send reports it.
static int bare_write(int fd, const void *p, int n)
{
    int put = sowrite(fd, p, n);
    if (put == n)
        return KSUCCESS;
    return put < 0 ? put : KFAILURE;
}

// The service's realm: the one given, or else the local realm, read into
// krb_realm.
static int service_realm(const char **realm, char *krb_realm)
{
    if (*realm != nullptr)
        return KSUCCESS;
    int rem = krb_get_lrealm(krb_realm, 1);
    if (rem == KSUCCESS)
        *realm = krb_realm;
    return rem;
}

// The service instance into srv_inst (INST_SZ bytes): inst as given, or the
// first label of the host's official name.
static int service_instance(int32_t options, const char *inst, char *srv_inst)
{
    // A cut instance would name another principal; refuse it instead.
    // krb_get_phost never writes through its argument.
    const char *given = (options & K4_OPT_INSTANCE_AS_GIVEN) ? inst : krb_get_phost(const_cast<char *>(inst));
    std::size_t inst_len = std::strlen(given);
    if (inst_len >= INST_SZ)
        return KFAILURE;
    std::memcpy(srv_inst, given, inst_len + 1);
    return KSUCCESS;
}

// The request's length in decimal and a blank, then the request.
static int send_bare(int fd, const KTEXT_ST *ticket)
{
    char buf[FRAME_BUF];
    int n = std::snprintf(buf, sizeof buf, "%d ", ticket->length);
    int rem = bare_write(fd, buf, n);
    if (rem != KSUCCESS)
        return rem;
    return bare_write(fd, ticket->dat, ticket->length);
}

// "AUTHV0.1", the version in 8 bytes, the request's length and the request,
// in one write. 0, or the failed write's result.
static int send_framed(int fd, const KTEXT_ST *ticket, const char *version)
{
    int len = ticket->length;
    // The framing's lengths are in network order, whatever the host.
    char buf[FRAME_BUF];
    std::memset(buf, 0, sizeof buf);
    wr_cursor w = wr_open(buf, sizeof buf, 0);
    wr_bytes(&w, "AUTHV0.1", TAG_LEN);
    const void *end = std::memchr(version, 0, VERSION_LEN);
    std::size_t vlen = end ? static_cast<std::size_t>(static_cast<const char *>(end) - version) : VERSION_LEN;
    wr_bytes(&w, version, vlen);
    wr_zeros(&w, VERSION_LEN - vlen);
    wr_u32(&w, static_cast<uint32_t>(len));
    wr_bytes(&w, ticket->dat, static_cast<std::size_t>(len));
    int put = krb_net_write(fd, buf, FRAME_HEAD + len);
    return put == FRAME_HEAD + len ? KSUCCESS : put;
}

// The server's length-prefixed private message into priv_buf
// (MAX_PRIV_REPLY bytes), its length into *tkt_len.
static int read_answer(int fd, unsigned char *priv_buf, int32_t *tkt_len)
{
    // errno is cleared first so that a peer that merely closes is reported
    // as a generic failure, not as whatever an earlier call left behind.
    errno = 0;
    // The traces written so far must be seen before the wait for the server.
    std::fflush(stdout);
    unsigned char lenbuf[LEN_FIELD];
    if (krb_net_read(fd, reinterpret_cast<char *>(lenbuf), LEN_FIELD) != LEN_FIELD)
        return short_read();
    rd_cursor lc = rd_open(lenbuf, sizeof lenbuf, 0);
    *tkt_len = static_cast<int32_t>(rd_u32(&lc));
    if (*tkt_len < 0 || *tkt_len > MAX_PRIV_REPLY)
        return KFAILURE;
    if (krb_net_read(fd, reinterpret_cast<char *>(priv_buf), *tkt_len) != *tkt_len)
        return short_read();
    return KSUCCESS;
}

// The server's answer, deciphered in place. The caller's msg_data points
// into it after the call, so it must outlive the call: it is the library's,
// until the next krb_sendauth. It holds the proof, no key.
static unsigned char priv_buf[MAX_PRIV_REPLY];

// Reads the server's answer, opens it with the credential's session key and
// checks that it carries the checksum plus one.
static int check_answer(int fd, uint32_t checksum, MSG_DAT *msg_data, CREDENTIALS *cred, des_key_schedule schedule,
                        const sockaddr_in *laddr, const sockaddr_in *faddr)
{
    int32_t tkt_len = 0;
    int rem = read_answer(fd, priv_buf, &tkt_len);
    if (rem != KSUCCESS)
        return rem;

    // A key the schedule refuses would leave the caller's schedule as it was.
    if (des_key_sched(cred->session, schedule) != 0) {
        krb_wipe(cred->session, sizeof cred->session);
        krb_wipe(schedule, sizeof(des_key_schedule));
        return KFAILURE;
    }
    rem = krb_rd_priv(priv_buf, static_cast<uint32_t>(tkt_len), schedule, cred->session, faddr, laddr, msg_data);
    if (rem != KSUCCESS)
        return rem;

    // The reader has checked 19 bytes or more, so four follow app_data.
    rd_cursor cc = rd_open(msg_data->app_data, 4, 0);
    uint32_t cksum = rd_u32(&cc);
    return cksum == checksum + 1u ? KSUCCESS : KFAILURE;
}

/* see krb.h */
int krb_sendauth(int32_t options, int fd, KTEXT ticket, const char *service, const char *inst, const char *realm,
                 uint32_t checksum, MSG_DAT *msg_data, CREDENTIALS *cred, des_key_schedule schedule,
                 const sockaddr_in *laddr, const sockaddr_in *faddr, const char *version)
{
    char krb_realm[REALM_SZ];
    char srv_inst[INST_SZ];
    int rem = service_realm(&realm, krb_realm);
    if (rem == KSUCCESS)
        rem = service_instance(options, inst, srv_inst);
    if (rem == KSUCCESS && !(options & K4_OPT_REQUEST_GIVEN))
        rem = krb_mk_req(ticket, service, srv_inst, realm, static_cast<int32_t>(checksum));
    if (rem != KSUCCESS)
        return rem;
    if (ticket->length < 0 || ticket->length > MAX_KTXT_LEN)
        return KFAILURE;

    if (options & K4_OPT_BARE_TICKET)
        return send_bare(fd, ticket);

    // The framing is built in one 512-byte buffer.
    if (ticket->length > MAX_FRAMED_REQUEST)
        return KFAILURE;
    if (options & K4_OPT_MUTUAL) {
        rem = krb_get_cred(service, srv_inst, realm, cred);
        if (rem != KSUCCESS)
            return rem;
    }
    // The server may keep us waiting: meanwhile this process must not count
    // among the ticket area's users, or a lock left behind by a killed
    // program could not be found stale.
    tkt_detach();
    rem = send_framed(fd, ticket, version);
    if (rem != KSUCCESS || !(options & K4_OPT_MUTUAL))
        return rem;
    return check_answer(fd, checksum, msg_data, cred, schedule, laddr, faddr);
}

/* see krb.h */
int krb_sendsvc(int fd, const char *service)
{
    std::size_t n = std::strlen(service);
    unsigned char lenbuf[LEN_FIELD];
    wr_cursor w = wr_open(lenbuf, sizeof lenbuf, 0);
    wr_u32(&w, static_cast<uint32_t>(n));
    int put = krb_net_write(fd, reinterpret_cast<const char *>(lenbuf), LEN_FIELD);
    if (put != LEN_FIELD)
        return put;
    put = krb_net_write(fd, service, static_cast<int>(n));
    return put == static_cast<int>(n) ? KSUCCESS : put;
}

}  // namespace k4

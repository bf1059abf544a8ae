// Arbitrary bytes from a client to krb_recvauth with mutual authentication,
// arriving over a socket pair whose far end is then shut. An odd first byte
// means the request after the 20-byte framing head is given with its ticket
// and authenticator in the clear, sealed here (as rd_req_fuzzer does), so
// that the answer is reached. AddressSanitizer stops any access outside a
// buffer; the result must be one the call can give, the version text must
// end within its record, and a proof is written only for an accepted
// request and is one the client's reader opens to the checksum plus one.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kerberos/ap_msg.h"
#include "kerberos/server.h"
#include "messages/fixture.h"

namespace {

const k4::service_key &service()
{
    static const k4::service_key k = msgs::quendel_key("TEST.REALM");
    return k;
}

void seal(unsigned char *p, std::size_t n, const unsigned char *key)
{
    k4::des_key_schedule ks;
    if (n == 0 || n % 8 != 0 || k4::des_key_sched(key, ks) != 0)
        return;
    k4::des_pcbc_encrypt(p, p, static_cast<int32_t>(n), ks, key, 1);
}

// Seals the ticket and the authenticator of the request at p in place,
// when the request's head lays them out.
void seal_parts(unsigned char *p, std::size_t n)
{
    k4::ap_request_fields r{};
    if (k4::ap_parse_request(p, n, &r) != 0)
        return;
    unsigned char *ticket = p + (r.ticket - p);
    unsigned char *authent = p + (r.authent - p);
    k4::ap_ticket_fields t{};
    unsigned char session[8];
    std::memcpy(session, msgs::other_key.data(), 8);
    if (k4::ap_parse_ticket(ticket, r.ticket_len, &t) == 0)
        std::memcpy(session, t.session, 8);
    seal(ticket, r.ticket_len, service().key);
    seal(authent, r.authent_len, session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static msgs::clock_guard clock;
    k4::krb_set_replay_cache(nullptr, nullptr);

    msgs::bytes sent(data + 1, data + size);
    if ((data[0] & 1) && sent.size() > 20)
        seal_parts(sent.data() + 20, sent.size() - 20);

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    if (!sent.empty() && ::write(sv[1], sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
        std::abort();
    ::shutdown(sv[1], SHUT_WR);

    const k4::sockaddr_in server = msgs::address(10, 0, 0, 200);
    const k4::sockaddr_in client = msgs::address(10, 0, 0, 5);
    k4::KTEXT_ST ticket{};
    k4::AUTH_DAT ad{};
    k4::des_key_schedule sched{};
    char version[k4::K4_VERSION_LEN + 1];
    std::memset(version, 'x', sizeof version);
    int rc = k4::krb_recvauth(k4::K4_OPT_MUTUAL, sv[0], &ticket, &service(), &client, &server, &ad, sched, version);
    ::shutdown(sv[0], SHUT_WR);
    unsigned char answer[2048];
    ssize_t n = ::read(sv[1], answer, sizeof answer);
    ::close(sv[0]);
    ::close(sv[1]);

    bool known = rc == 0 || rc == k4::KFAILURE || rc == k4::KDC_S_MKEY_VER || (rc >= 31 && rc <= 40);
    if (!known)
        std::abort();
    if (sent.size() >= 20 && std::memchr(version, 0, sizeof version) == nullptr)
        std::abort();
    if (rc != 0) {
        if (n != 0)
            std::abort();  // a refused client is sent nothing
        return 0;
    }
    // The proof: its length, then a private message the client reads.
    if (n < 4)
        std::abort();
    uint32_t len = uint32_t{answer[0]} << 24 | answer[1] << 16 | answer[2] << 8 | answer[3];
    if (len + 4 != static_cast<std::size_t>(n))
        std::abort();
    k4::des_key_schedule ks;
    if (k4::des_key_sched(ad.session, ks) != 0)
        std::abort();
    k4::MSG_DAT m{};
    if (k4::krb_rd_priv(answer + 4, len, ks, ad.session, &server, &client, &m) != 0 || m.app_length != 4)
        std::abort();
    uint32_t proof = uint32_t{m.app_data[0]} << 24 | m.app_data[1] << 16 | m.app_data[2] << 8 | m.app_data[3];
    if (proof != ad.checksum + 1)
        std::abort();
    return 0;
}

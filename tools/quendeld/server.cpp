/* see server.h */
#include "tools/quendeld/server.h"

#include "kerberos/bytes.h"
#include "tools/common/ossl_des.h"
#include "wipe/wipe.h"

namespace quendeld {

namespace {

// Reads the 32-bit time as signed, so 0xFFFFFFFF becomes -1, and widens it so that the sums and
// differences below cannot overflow.
int64_t as_seconds(uint32_t t) { return static_cast<int32_t>(t); }

}  // namespace

// The order is forced by the keys: the service key opens the ticket, and the session key found
// there opens the authenticator. From then on the first failure stays in status, so that every
// path reaches the wipe at the end. *out is written only on success and then holds its own copy of
// the session key.
int check_request(const peers::key_entry &service, const unsigned char *req, std::size_t n, const peers::ip4 &peer,
                  uint32_t now, authenticated *out)
{
    peers::ap_request ap{};
    std::size_t used = 0;
    if (int status = peers::parse_ap_request(req, n, &ap, &used); status != 0)
        return status;
    if (ap.kvno != service.kvno)
        return k4::KDC_S_MKEY_VER;
    peers::ticket_body t{};
    if (peers::open_ticket(ap.ticket.data(), ap.ticket.size(), service.key, &t) != 0)
        return k4::RD_AP_UNDEC;
    // Only a KDC that shares this key could make such a ticket; refuse it all the same.
    if (t.service != service.name || t.sinstance != service.instance || ap.realm != service.realm) {
        k4::krb_wipe(t.session.data(), t.session.size());
        return k4::RD_AP_NOT_US;
    }
    peers::authenticator a{};
    int status = peers::open_authenticator(ap.authenticator.data(), ap.authenticator.size(), ap.little, t.session, &a);
    if (status == 0 && (a.name != t.name || a.instance != t.instance || a.realm != t.realm))
        status = k4::RD_AP_INCON;
    int64_t skew = as_seconds(a.time) - as_seconds(now);
    // A clock exactly K4_CLOCK_SKEW away, ahead or behind, still passes.
    if (status == 0 && (skew > k4::K4_CLOCK_SKEW || skew < -k4::K4_CLOCK_SKEW))
        status = k4::RD_AP_TIME;
    // A ticket with an all-zero address is accepted from any peer.
    if (status == 0 && t.address != peers::ip4{} && t.address != peer)
        status = k4::RD_AP_BADD;
    // The lifetime counts units of FIVE_MINUTES from the issue time; the ticket still passes in
    // the second it ends.
    if (status == 0 && as_seconds(t.issue) + int64_t{peers::FIVE_MINUTES} * t.lifetime < as_seconds(now))
        status = k4::RD_AP_EXP;
    if (status == 0) {
        out->name = t.name;
        out->instance = t.instance;
        out->realm = t.realm;
        out->checksum = a.checksum;
        out->session = t.session;
    }
    k4::krb_wipe(t.session.data(), t.session.size());
    return status;
}

// On success *out holds a 4-byte length and then the message, or the length alone, which the
// caller recognises by the size of 4 and closes.
int mutual_answer(const authenticated &a, const peers::endpoint &self, const peers::endpoint &peer, uint32_t now,
                  uint32_t usec, const server_switches &sw, peers::bytes *out)
{
    peers::priv_message m{};
    m.version = sw.version3 ? 3 : 4;
    m.type = sw.type14 ? 14 : k4::K4_MSG_PRIVATE;
    m.little = sw.other_order ? !peers::host_little() : peers::host_little();
    // Unsigned, so a checksum of 0xFFFFFFFF is answered with 0.
    uint32_t answer = sw.wrong_checksum ? a.checksum : a.checksum + 1;
    // The answer is always sent most significant byte first, whatever the
    // message's own order.
    m.app_data.assign(4, 0);
    k4::wr_cursor app = k4::wr_open(m.app_data.data(), m.app_data.size(), 0);
    k4::wr_u32(&app, answer);
    // Counts 5-millisecond steps to fit one byte: 999999 gives 199.
    m.usec = static_cast<uint8_t>(usec / 5000);
    m.address = sw.wrong_address ? WRONG_SENDER : self.address;
    uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(now) + sw.time_offset);
    // The sign of the time carries the direction between the two endpoints: 1000 negated goes out
    // as 4294966296, which is -1000 when read as signed.
    m.time = peers::sender_time_negated(self, peer) ? 0u - t : t;

    peers::bytes priv;
    bool length_only = false;
    if (sw.have_priv_length) {
        // A length no message can fill is sent alone: the reader must refuse it unread.
        m.pad_to = sw.priv_length > 0 && sw.priv_length <= PRIV_MAX ? static_cast<std::size_t>(sw.priv_length) : 0;
        // A requested length of -5 leaves pad_to at 0, so only the word 0xFFFFFFFB is sent.
        length_only = m.pad_to == 0 || peers::build_priv(m, a.session, &priv) != 0;
    } else if (peers::build_priv(m, a.session, &priv) != 0) {
        return -1;
    }
    uint32_t word = length_only ? static_cast<uint32_t>(sw.priv_length) : static_cast<uint32_t>(priv.size());
    out->assign(4, 0);
    k4::wr_cursor c = k4::wr_open(out->data(), out->size(), 0);
    k4::wr_u32(&c, word);
    if (!length_only)
        out->insert(out->end(), priv.begin(), priv.end());
    return 0;
}

peers::bytes reply_text(const authenticated &a, const server_switches &sw)
{
    std::string text = "Hello " + peers::principal_text(a.name, a.instance, a.realm) + ", you are authenticated.";
    // Also cuts a longer greeting down to REPLY_MAX.
    if (sw.reply_512)
        text.resize(REPLY_MAX, '.');
    peers::bytes out(text.begin(), text.end());
    if (sw.reply_with_nul) {
        static constexpr char after[] = " and more after the zero byte";
        out.push_back(0);
        // The -1 leaves out the literal's own terminator.
        out.insert(out.end(), after, after + sizeof after - 1);
    }
    return out;
}

}  // namespace quendeld

/* see server.h */
#include "tools/quendeld/server.h"

#include "kerberos/bytes.h"
#include "tools/common/ossl_des.h"
#include "wipe/wipe.h"

namespace k4 {

namespace {

int64_t as_seconds(uint32_t t) { return static_cast<int32_t>(t); }

}  // namespace

int check_request(const key_entry &service, const unsigned char *req, std::size_t n, const ip4 &peer,
                  uint32_t now, authenticated *out)
{
    ap_request ap{};
    std::size_t used = 0;
    if (int status = parse_ap_request(req, n, &ap, &used); status != 0)
        return status;
    if (ap.kvno != service.kvno)
        return KDC_S_MKEY_VER;
    ticket_body t{};
    if (open_ticket(ap.ticket.data(), ap.ticket.size(), service.key, &t) != 0)
        return RD_AP_UNDEC;
    // Only a KDC that shares this key could make such a ticket; refuse it all the same.
    if (t.service != service.name || t.sinstance != service.instance || ap.realm != service.realm) {
        krb_wipe(t.session.data(), t.session.size());
        return RD_AP_NOT_US;
    }
    authenticator a{};
    int status = open_authenticator(ap.authenticator.data(), ap.authenticator.size(), ap.little, t.session, &a);
    if (status == 0 && (a.name != t.name || a.instance != t.instance || a.realm != t.realm))
        status = RD_AP_INCON;
    int64_t skew = as_seconds(a.time) - as_seconds(now);
    if (status == 0 && (skew > K4_CLOCK_SKEW || skew < -K4_CLOCK_SKEW))
        status = RD_AP_TIME;
    if (status == 0 && t.address != ip4{} && t.address != peer)
        status = RD_AP_BADD;
    if (status == 0 && as_seconds(t.issue) + int64_t{FIVE_MINUTES} * t.lifetime < as_seconds(now))
        status = RD_AP_EXP;
    if (status == 0) {
        out->name = t.name;
        out->instance = t.instance;
        out->realm = t.realm;
        out->checksum = a.checksum;
        out->session = t.session;
    }
    krb_wipe(t.session.data(), t.session.size());
    return status;
}

int mutual_answer(const authenticated &a, const endpoint &self, const endpoint &peer, uint32_t now, uint32_t usec,
                  const server_switches &sw, bytes *out)
{
    priv_message m{};
    m.version = sw.version3 ? 3 : 4;
    m.type = sw.type14 ? 14 : K4_MSG_PRIVATE;
    m.little = sw.other_order ? !host_little() : host_little();
    uint32_t answer = sw.wrong_checksum ? a.checksum : a.checksum + 1;
    // The answer is always sent most significant byte first, whatever the
    // message's own order.
    m.app_data.assign(4, 0);
    wr_cursor app = wr_open(m.app_data.data(), m.app_data.size(), 0);
    wr_u32(&app, answer);
    m.usec = static_cast<uint8_t>(usec / 5000);
    m.address = sw.wrong_address ? WRONG_SENDER : self.address;
    uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(now) + sw.time_offset);
    m.time = sender_time_negated(self, peer) ? 0u - t : t;

    bytes priv;
    bool length_only = false;
    if (sw.have_priv_length) {
        // A length no message can fill is sent alone: the reader must refuse it unread.
        m.pad_to = sw.priv_length > 0 && sw.priv_length <= PRIV_MAX ? static_cast<std::size_t>(sw.priv_length) : 0;
        length_only = m.pad_to == 0 || build_priv(m, a.session, &priv) != 0;
    } else if (build_priv(m, a.session, &priv) != 0) {
        return -1;
    }
    uint32_t word = length_only ? static_cast<uint32_t>(sw.priv_length) : static_cast<uint32_t>(priv.size());
    out->assign(4, 0);
    wr_cursor c = wr_open(out->data(), out->size(), 0);
    wr_u32(&c, word);
    if (!length_only)
        out->insert(out->end(), priv.begin(), priv.end());
    return 0;
}

bytes reply_text(const authenticated &a, const server_switches &sw)
{
    std::string text = "Hello " + principal_text(a.name, a.instance, a.realm) + ", you are authenticated.";
    if (sw.reply_512)
        text.resize(REPLY_MAX, '.');
    bytes out(text.begin(), text.end());
    if (sw.reply_with_nul) {
        static constexpr char after[] = " and more after the zero byte";
        out.push_back(0);
        out.insert(out.end(), after, after + sizeof after - 1);
    }
    return out;
}

}  // namespace k4

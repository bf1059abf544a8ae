/* see kdc.h */
#include "tools/k4kdc/kdc.h"

#include "tools/common/ossl_des.h"
#include "wipe/wipe.h"

namespace k4kdc {

namespace {

// What one exchange has learnt so far, for the error reply and the log.
struct exchange {
    int little;
    std::string name, instance, realm;  // the client, as far as read
    uint32_t time = 0;                  // the request's time field
    std::string what = "request";       // "initial", "ticket-granting"
    std::string service;                // NAME.INSTANCE@REALM asked for
};

bool is_served(const peers::key_db &db, const std::string &realm)
{
    return peers::find_key(db, "krbtgt", realm, realm) != nullptr;
}

int64_t seconds_apart(uint32_t a, uint32_t b)
{
    int64_t d = static_cast<int64_t>(static_cast<int32_t>(a)) - static_cast<int32_t>(b);
    return d < 0 ? -d : d;
}

// The new ticket and the sealed part of the reply that carries it.
int issue(const exchange &x, const peers::key_entry &service, const peers::ip4 &from, uint8_t lifetime, uint32_t now,
          const peers::key_block &reply_key, const kdc_switches &sw, peers::bytes *cipher)
{
    peers::ticket_body t{};
    t.little = x.little;
    t.name = x.name;
    t.instance = x.instance;
    t.realm = x.realm;
    t.address = from;
    if (peers::ossl_random_key(t.session) != 0)
        return -1;
    t.lifetime = lifetime;
    t.issue = now;
    t.service = service.name;
    t.sinstance = service.instance;

    peers::reply_part r{};
    r.session = t.session;
    r.service = service.name;
    // The ticket inside stays the one asked for; only the names the client
    // checks in the reply change.
    r.sinstance = sw.reply_instance.empty() ? service.instance : sw.reply_instance;
    r.srealm = service.realm;
    r.lifetime = lifetime;
    r.kvno = service.kvno;
    // Only the time the client compares with its clock moves; the ticket's
    // issue time and the KDC's own checks keep `now`.
    r.kdc_time = static_cast<uint32_t>(static_cast<int64_t>(now) + sw.reply_time_shift);
    int status = peers::seal_ticket(t, service.key, &r.ticket);
    k4::krb_wipe(t.session.data(), t.session.size());
    peers::key_block seal = reply_key;
    if (status == 0 && sw.wrong_key)
        status = peers::ossl_random_key(seal);
    if (status == 0)
        status = peers::seal_reply_part(r, x.little, seal, cipher);
    k4::krb_wipe(r.session.data(), r.session.size());
    k4::krb_wipe(seal.data(), seal.size());
    return status;
}

int answer_initial(const peers::key_db &db, const unsigned char *req, std::size_t n, const peers::ip4 &from,
                   uint32_t now, const kdc_switches &sw, exchange *x, peers::bytes *cipher, uint8_t *kvno)
{
    peers::as_request m{};
    if (peers::parse_as_request(req, n, &m) != 0)
        return k4::KDC_PKT_VER;
    x->name = m.name;
    x->instance = m.instance;
    x->realm = m.realm;
    x->time = m.time;
    x->service = peers::principal_text(m.service, m.sinstance, m.realm);
    const peers::key_entry *client = peers::find_key(db, m.name, m.instance, m.realm);
    const peers::key_entry *service = peers::find_key(db, m.service, m.sinstance, m.realm);
    if (!client || !service || !is_served(db, m.realm))
        return k4::KDC_PR_UNKNOWN;
    *kvno = client->kvno;
    return issue(*x, *service, from, m.lifetime, now, client->key, sw, cipher) == 0 ? 0 : k4::KFAILURE;
}

// The krbtgt key that opens the request's ticket: a realm X this KDC serves
// whose ticket-granting service realm L (the realm the request names) has a
// key for. Each candidate of the named key version is tried; only the right
// key yields a ticket for krbtgt.X.
int open_tgt(const peers::key_db &db, const peers::ap_request &ap, const peers::key_entry **tgs,
             peers::ticket_body *tgt)
{
    int status = k4::KDC_PR_UNKNOWN;
    for (const auto &e : db.entries) {
        if (e.name != "krbtgt" || e.realm != ap.realm || !is_served(db, e.instance))
            continue;
        if (e.kvno != ap.kvno) {
            if (status == k4::KDC_PR_UNKNOWN)
                status = k4::KDC_S_MKEY_VER;
            continue;
        }
        status = k4::RD_AP_UNDEC;
        peers::ticket_body t{};
        if (peers::open_ticket(ap.ticket.data(), ap.ticket.size(), e.key, &t) == 0 && t.service == "krbtgt" &&
            t.sinstance == e.instance) {
            *tgs = &e;
            *tgt = std::move(t);
            return 0;
        }
        k4::krb_wipe(t.session.data(), t.session.size());
    }
    return status;
}

int answer_granting(const peers::key_db &db, const unsigned char *req, std::size_t n, const peers::ip4 &from,
                    uint32_t now, const kdc_switches &sw, exchange *x, peers::bytes *cipher, uint8_t *kvno)
{
    peers::tgs_request m{};
    if (peers::parse_tgs_request(req, n, &m) != 0)
        return k4::KDC_PKT_VER;
    x->time = m.time;
    const peers::key_entry *tgs = nullptr;
    peers::ticket_body tgt{};
    if (int status = open_tgt(db, m.ap, &tgs, &tgt); status != 0)
        return status;
    x->name = tgt.name;
    x->instance = tgt.instance;
    x->realm = tgt.realm;
    x->service = peers::principal_text(m.service, m.sinstance, tgs->instance);
    *kvno = m.ap.kvno;

    peers::authenticator a{};
    int status =
        peers::open_authenticator(m.ap.authenticator.data(), m.ap.authenticator.size(), m.ap.little, tgt.session, &a);
    if (status == 0 && (a.name != tgt.name || a.instance != tgt.instance || a.realm != tgt.realm))
        status = k4::RD_AP_INCON;
    if (status == 0 && seconds_apart(a.time, now) > k4::K4_CLOCK_SKEW)
        status = k4::RD_AP_TIME;
    int64_t ends = int64_t{static_cast<int32_t>(tgt.issue)} + int64_t{peers::FIVE_MINUTES} * tgt.lifetime;
    int64_t left = ends - static_cast<int32_t>(now);
    if (status == 0 && left < 0)
        status = k4::RD_AP_EXP;
    const peers::key_entry *service = peers::find_key(db, m.service, m.sinstance, tgs->instance);
    if (status == 0 && !service)
        status = k4::KDC_PR_UNKNOWN;
    if (status == 0) {
        int64_t units = left / peers::FIVE_MINUTES;
        uint8_t lifetime = units < m.lifetime ? static_cast<uint8_t>(units) : m.lifetime;
        if (issue(*x, *service, from, lifetime, now, tgt.session, sw, cipher) != 0)
            status = k4::KFAILURE;
    }
    k4::krb_wipe(tgt.session.data(), tgt.session.size());
    return status;
}

void shape(peers::bytes *reply, const kdc_switches &sw)
{
    if (sw.oversize && reply->size() < KDC_OVERSIZE)
        reply->resize(KDC_OVERSIZE, 0);
    if (sw.truncate >= 0 && static_cast<unsigned long long>(sw.truncate) < reply->size())
        reply->resize(static_cast<std::size_t>(sw.truncate));
}

// What either reply repeats of the request: the byte order, the client and
// the request's time.
template <typename Reply>
void about_client(const exchange &x, Reply *r)
{
    r->little = x.little;
    r->name = x.name;
    r->instance = x.instance;
    r->realm = x.realm;
    r->time = x.time;
}

// The reply that issues the ticket sealed in cipher. Fails (KFAILURE) only
// when the reply does not fit; *reply is then to be rebuilt as a refusal.
int issue_reply(const exchange &x, peers::bytes &cipher, uint8_t kvno, const kdc_switches &sw, peers::bytes *reply,
                std::string *log)
{
    peers::kdc_reply r{};
    about_client(x, &r);
    r.ntickets = 1;
    r.expiry = KDC_PRINCIPAL_EXPIRY;
    r.kvno = kvno;
    r.cipher = std::move(cipher);
    if (sw.cipher_overrun)
        r.cipher_length_field = static_cast<int32_t>(r.cipher.size() + 8);
    if (peers::build_kdc_reply(r, reply) != 0)
        return k4::KFAILURE;
    *log += ": issued";
    shape(reply, sw);
    return 0;
}

// The error reply with code (the switch's, when it names one) and its text;
// returns the code sent.
int refusal_reply(const exchange &x, int status, const kdc_switches &sw, peers::bytes *reply, std::string *log)
{
    uint32_t code = sw.error_code >= 0 ? static_cast<uint32_t>(sw.error_code) : static_cast<uint32_t>(status);
    peers::error_reply e{};
    about_client(x, &e);
    e.code = code;
    e.text = peers::code_text(code);
    if (peers::build_error_reply(e, reply) != 0) {
        // Names are bounded by the reader, so only a text can make it too long.
        e.text.clear();
        e.name.clear();
        e.instance.clear();
        e.realm.clear();
        (void)peers::build_error_reply(e, reply);
    }
    *log += ": refused: code " + std::to_string(e.code) + " (" + (e.text.empty() ? "no text" : e.text) + ")";
    shape(reply, sw);
    return static_cast<int>(code);
}

}  // namespace

int kdc_answer(const peers::key_db &db, const unsigned char *req, std::size_t n, const peers::ip4 &from, uint32_t now,
               const kdc_switches &sw, peers::bytes *reply, std::string *log)
{
    exchange x{};
    x.little = sw.other_order ? !peers::host_little() : peers::host_little();
    peers::bytes cipher;
    uint8_t kvno = 0;
    int status = k4::KDC_PKT_VER;
    peers::message_head h{};
    if (peers::read_head(req, n, &h) == 0 && h.version == k4::K4_PROTOCOL_VERSION) {
        if (h.type == k4::K4_MSG_AS_REQUEST) {
            x.what = "initial";
            status = answer_initial(db, req, n, from, now, sw, &x, &cipher, &kvno);
        } else if (h.type == k4::K4_MSG_AP_REQUEST) {
            x.what = "ticket-granting";
            status = answer_granting(db, req, n, from, now, sw, &x, &cipher, &kvno);
        }
    }
    std::string who =
        x.name.empty() && x.realm.empty() ? std::string("?") : peers::principal_text(x.name, x.instance, x.realm);
    *log = x.what + " " + who + (x.service.empty() ? "" : " for " + x.service);
    if (sw.error_code < 0 && status == 0) {
        status = issue_reply(x, cipher, kvno, sw, reply, log);
        if (status == 0)
            return 0;
    }
    return refusal_reply(x, status, sw, reply, log);
}

}  // namespace k4kdc

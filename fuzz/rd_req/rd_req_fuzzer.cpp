// Arbitrary application requests for krb_rd_req, each held to a model of the
// server's checks written here apart from the library's reader: plain
// indices over the bytes, no bounded reader. The result must be the
// model's, code for code, and an accepted request must yield what the
// model read; the same request read again must then be refused as a
// repeat. The request lies in its record with the bytes after its length
// set once to 0x00 and once to 0xff: a reader that looked past the length
// would answer the two differently.
//
// The first byte picks how the rest is used: bit 0 set, the ticket and the
// authenticator are given in the clear and sealed here (the ticket in the
// service's key, the authenticator in the session key the clear ticket
// holds), so the checks behind the cipher are reached; bit 1 set, the
// replay cache starts empty (as it also does whenever the model's copy of
// it has grown large).
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "kerberos/server.h"
#include "messages/fixture.h"

namespace {

using msgs::bytes;

const k4::service_key &service()
{
    static const k4::service_key k = msgs::quendel_key("TEST.REALM");
    return k;
}

constexpr unsigned char FROM[4] = {10, 0, 0, 5};

// ------------------------------------------------------------- the model

struct model_result {
    int code;
    std::string pname, pinst, prealm;
    unsigned char address[4];
    unsigned char session[8];
    uint32_t checksum, time, issue;
    uint8_t usec, life;
};

// A zero-terminated text of at most 39 characters at p[*i] within n.
bool text_at(const unsigned char *p, std::size_t n, std::size_t *i, std::string *out)
{
    std::size_t start = *i;
    while (*i < n && p[*i] != 0)
        ++*i;
    if (*i >= n || *i - start > 39)
        return false;
    out->assign(reinterpret_cast<const char *>(p + start), *i - start);
    ++*i;
    return true;
}

uint32_t u32_at(const unsigned char *p, int little)
{
    return little ? (p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24)
                  : (uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// Fewer than 8 bytes, all zero, from i to n.
bool only_fill(const unsigned char *p, std::size_t n, std::size_t i)
{
    if (n - i >= 8)
        return false;
    for (; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

bool parse_ticket(const bytes &t, model_result *r, int *little)
{
    std::size_t n = t.size(), i = 1;
    if (n < 1)
        return false;
    *little = t[0] & 1;
    if (!text_at(t.data(), n, &i, &r->pname) || !text_at(t.data(), n, &i, &r->pinst) ||
        !text_at(t.data(), n, &i, &r->prealm) || n - i < 4 + 8 + 1 + 4)
        return false;
    std::memcpy(r->address, &t[i], 4);
    std::memcpy(r->session, &t[i + 4], 8);
    r->life = t[i + 12];
    r->issue = u32_at(&t[i + 13], *little);
    i += 17;
    std::string svc, inst;
    if (!text_at(t.data(), n, &i, &svc) || !text_at(t.data(), n, &i, &inst) || !only_fill(t.data(), n, i))
        return false;
    r->code = svc == "quendel" && inst == "server" ? 0 : k4::RD_AP_NOT_US;
    return true;
}

bool parse_authent(const bytes &a, int little, model_result *r)
{
    std::size_t n = a.size(), i = 0;
    std::string name, inst, realm;
    if (!text_at(a.data(), n, &i, &name) || !text_at(a.data(), n, &i, &inst) || !text_at(a.data(), n, &i, &realm) ||
        n - i < 9)
        return false;
    r->checksum = u32_at(&a[i], little);
    r->usec = a[i + 4];
    r->time = u32_at(&a[i + 5], little);
    if (!only_fill(a.data(), n, i + 9))
        return false;
    r->code = name == r->pname && inst == r->pinst && realm == r->prealm ? 0 : k4::RD_AP_INCON;
    return true;
}

bool schedulable(const unsigned char *key)
{
    k4::des_key_schedule ks;
    return k4::des_key_sched(key, ks) == 0;
}

// Where the request's parts lie: false when its head runs past it.
struct layout {
    int little;
    uint8_t kvno;
    std::string realm;
    std::size_t ticket_at, ticket_len, authent_at, authent_len;
};

int read_layout(const bytes &req, layout *l)
{
    std::size_t n = req.size(), i = 3;
    if (n < 2)
        return k4::RD_AP_UNDEC;
    if (req[0] != 4)
        return k4::RD_AP_VERSION;
    if ((req[1] & ~1) != 6)
        return k4::RD_AP_MSG_TYPE;
    l->little = req[1] & 1;
    if (n < 3)
        return k4::RD_AP_UNDEC;
    l->kvno = req[2];
    if (!text_at(req.data(), n, &i, &l->realm) || n - i < 2)
        return k4::RD_AP_UNDEC;
    l->ticket_len = req[i];
    l->authent_len = req[i + 1];
    l->ticket_at = i + 2;
    l->authent_at = l->ticket_at + l->ticket_len;
    if (l->authent_at + l->authent_len != n)
        return k4::RD_AP_UNDEC;
    return 0;
}

// The checks in their order on the clear ticket and authenticator.
model_result model(const bytes &req, const bytes &ticket, const bytes &authent, uint32_t now)
{
    model_result r{};
    layout l{};
    if ((r.code = read_layout(req, &l)) != 0)
        return r;
    if (l.kvno != 3) {
        r.code = k4::KDC_S_MKEY_VER;
        return r;
    }
    int ticket_little = 0;
    if (ticket.empty() || ticket.size() % 8 != 0 || !parse_ticket(ticket, &r, &ticket_little)) {
        r.code = k4::RD_AP_UNDEC;
        return r;
    }
    if (r.code == 0 && l.realm != "TEST.REALM")
        r.code = k4::RD_AP_NOT_US;
    if (r.code != 0)
        return r;
    if (authent.empty() || authent.size() % 8 != 0 || !schedulable(r.session) ||
        !parse_authent(authent, l.little, &r)) {
        r.code = k4::RD_AP_UNDEC;
        return r;
    }
    if (r.code != 0)
        return r;
    int32_t skew = static_cast<int32_t>(r.time - now);
    int32_t issued = static_cast<int32_t>(r.issue - now);
    static const unsigned char any[4] = {};
    if (skew > 300 || skew < -300)
        r.code = k4::RD_AP_TIME;
    else if (std::memcmp(r.address, any, 4) != 0 && std::memcmp(r.address, FROM, 4) != 0)
        r.code = k4::RD_AP_BADD;
    else if (int64_t{issued} + 300 * int64_t{r.life} < 0)
        r.code = k4::RD_AP_EXP;
    else if (issued > 300)
        r.code = k4::RD_AP_NYV;
    return r;
}

void pcbc(unsigned char *p, std::size_t n, const unsigned char *key, int encrypt)
{
    k4::des_key_schedule ks;
    if (n == 0 || n % 8 != 0 || k4::des_key_sched(key, ks) != 0)
        return;
    k4::des_pcbc_encrypt(p, p, static_cast<int32_t>(n), ks, key, encrypt);
}

// The session key a clear ticket holds at its place, or the fuzzer's own
// when the ticket is too short to hold one.
void session_of(const bytes &ticket, unsigned char *key)
{
    std::size_t i = 1;
    std::string s;
    std::memcpy(key, msgs::other_key.data(), 8);
    if (text_at(ticket.data(), ticket.size(), &i, &s) && text_at(ticket.data(), ticket.size(), &i, &s) &&
        text_at(ticket.data(), ticket.size(), &i, &s) && ticket.size() - i >= 12)
        std::memcpy(key, &ticket[i + 4], 8);
}

// What the replay cache tells apart: the client and the sealed authenticator as it came.
using seen_key = std::tuple<std::string, std::string, std::string, bytes>;

// The model's copy of the cache is let go of long before the library's would be full.
constexpr std::size_t MODEL_ENTRIES = 100000;

int read_with_fill(const bytes &req, unsigned char fill, k4::AUTH_DAT *ad)
{
    static k4::KTEXT_ST t;
    std::memset(t.dat, fill, sizeof t.dat);
    if (!req.empty())
        std::memcpy(t.dat, req.data(), req.size());
    t.length = static_cast<int16_t>(req.size());
    k4::in_addr from{};
    std::memcpy(&from.s_addr, FROM, 4);
    return k4::krb_rd_req(&t, &service(), from, ad);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > static_cast<std::size_t>(k4::MAX_KTXT_LEN))
        return 0;
    static msgs::clock_guard clock;
    static std::set<seen_key> seen;
    if ((data[0] & 2) || seen.size() >= MODEL_ENTRIES) {
        k4::krb_set_replay_cache(nullptr, nullptr);
        seen.clear();
    }

    bytes req(data + 1, data + size);
    bytes ticket, authent;
    layout l{};
    bool laid_out = read_layout(req, &l) == 0;
    if (laid_out) {
        ticket.assign(req.begin() + static_cast<std::ptrdiff_t>(l.ticket_at),
                      req.begin() + static_cast<std::ptrdiff_t>(l.authent_at));
        authent.assign(req.begin() + static_cast<std::ptrdiff_t>(l.authent_at), req.end());
        if (data[0] & 1) {
            unsigned char session[8];
            session_of(ticket, session);
            pcbc(&req[l.ticket_at], l.ticket_len, service().key, 1);
            pcbc(&req[l.authent_at], l.authent_len, session, 1);
        } else {
            pcbc(ticket.data(), ticket.size(), service().key, 0);
            unsigned char session[8];
            session_of(ticket, session);
            pcbc(authent.data(), authent.size(), session, 0);
        }
    }
    model_result want = model(req, ticket, authent, static_cast<uint32_t>(msgs::clock_now));
    if (want.code == 0) {
        seen_key k{want.pname, want.pinst, want.prealm,
                   bytes(req.begin() + static_cast<std::ptrdiff_t>(l.authent_at), req.end())};
        if (!seen.insert(k).second)
            want.code = k4::RD_AP_REPEAT;
    }

    k4::AUTH_DAT ad{};
    int got = read_with_fill(req, 0x00, &ad);
    if (got != want.code)
        std::abort();
    if (got == 0) {
        if (want.pname != ad.pname || want.pinst != ad.pinst || want.prealm != ad.prealm ||
            std::memcmp(want.address, &ad.address.s_addr, 4) != 0 || std::memcmp(want.session, ad.session, 8) != 0 ||
            want.checksum != ad.checksum || want.time != ad.time_sec || want.usec != ad.time_usec ||
            want.issue != ad.issue_date || want.life != ad.life)
            std::abort();
        // Accepted once: the same bytes again are a repeat.
        if (read_with_fill(req, 0xff, &ad) != k4::RD_AP_REPEAT)
            std::abort();
    } else if (read_with_fill(req, 0xff, &ad) != got) {
        std::abort();
    }
    return 0;
}

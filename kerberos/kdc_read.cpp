/* see kdc_read.h */
#include "kerberos/kdc_read.h"

#include <cstring>
#include <initializer_list>

#include "kerberos/trace.h"
#include "kerberos/wipe_rec.h"
#include "wipe/wipe.h"

namespace k4 {

namespace {

// Everything the two roads do differently; nothing else differs.
struct road_rules {
    // The head must name the client asked for, in names the store can take.
    // The service-ticket request does not examine the head's names: the
    // sealed part alone says what was granted.
    bool client_checked;
    // A cipher length that is not whole DES blocks (or none) is refused;
    // otherwise the bytes missing from the last block are taken as zeros.
    // The library takes the length as a KDC gives it and deciphers the
    // blocks that cover it, as its callers have always had it: a KDC that
    // counts only the bytes it filled still gets its ticket through, and a
    // part whose fields the filling spoils is refused after deciphering, by
    // its names, its lengths or the KDC's time. tktmgr login's rules are
    // ours: a KDC seals whole blocks, so a ragged length means a damaged
    // reply, and saying so beats deciphering a block the KDC never sent and
    // calling the password wrong.
    bool whole_blocks;
    // The service-ticket request's traces ("Clen is", "About to do
    // decryption ..."); tktmgr login's --debug shows the exchange alone.
    bool traced;
    // An empty ticket is refused: a login must leave a ticket-granting ticket
    // that a service request can send, and says so. The service-ticket
    // request hands what the KDC granted to the store, whose own rule
    // refuses an empty ticket (255), as it always has.
    bool ticket_required;
};

road_rules rules_of(kdc_road road)
{
    if (road == kdc_road::initial)
        return {.client_checked = true, .whole_blocks = true, .traced = false, .ticket_required = true};
    return {.client_checked = false, .whole_blocks = false, .traced = true, .ticket_required = false};
}

// Names the store can hold: at most 39 characters each.
bool names_fit(const kdc_reply_head &h)
{
    for (const char *text : {h.name, h.instance, h.realm})
        if (text == nullptr || std::strlen(text) >= static_cast<std::size_t>(ANAME_SZ))
            return false;
    return true;
}

bool same_client(const kdc_reply_head &h, const kdc_expect *x)
{
    return std::strcmp(h.name, x->name) == 0 && std::strcmp(h.instance, x->instance) == 0 &&
           std::strcmp(h.realm, x->realm) == 0;
}

// The difference of two clock readings over the full 32-bit values.
uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

kdc_verdict read_error(const KTEXT_ST *pkt, const road_rules &rules, kdc_read *r)
{
    kdc_error e{};
    if (kdc_parse_error(pkt, &e) != KSUCCESS || (rules.client_checked && !names_fit(e.head)))
        return kdc_verdict::bad_error_reply;
    r->head = e.head;
    r->code = e.code;
    return kdc_verdict::error_reply;
}

// The reply's fixed fields and the bounds of its enciphered part.
kdc_verdict read_ticket_reply(const KTEXT_ST *pkt, const kdc_expect *x, const road_rules &rules, kdc_read *r)
{
    if (kdc_parse_reply(pkt, &r->reply) != KSUCCESS)
        return kdc_verdict::malformed;
    r->head = r->reply.head;
    if (rules.client_checked && !names_fit(r->head))
        return kdc_verdict::malformed;
    if (rules.traced)
        trace_clen(r->reply.clen);
    std::size_t clen = r->reply.clen;
    // Deciphering writes whole blocks: they must fit the working record.
    if (clen > r->reply.room || (clen + 7) / 8 * 8 > static_cast<std::size_t>(MAX_KTXT_LEN))
        return kdc_verdict::malformed;
    if (rules.whole_blocks && (clen == 0 || clen % 8 != 0))
        return kdc_verdict::malformed;
    if (rules.client_checked && !same_client(r->head, x))
        return kdc_verdict::other_client;
    return kdc_verdict::ticket;
}

// Deciphers the enciphered part into clear, zero-filled to whole blocks.
kdc_verdict decipher(const kdc_read *r, const road_rules &rules, unsigned char *key, KTEXT clear)
{
    // The trace comes before the schedule is made: a call with a variable
    // argument list stores the argument registers in its frame, and right
    // after des_key_sched some of them still hold a round key.
    krb_trace(krb_debug && rules.traced, trace_to::out, "About to do decryption ...");
    des_key_schedule schedule;
    // A key the schedule refuses leaves no schedule to decipher with.
    if (des_key_sched(key, schedule) != 0) {
        krb_wipe(schedule, sizeof schedule);
        return kdc_verdict::key_refused;
    }
    std::size_t clen = r->reply.clen;
    std::memcpy(clear->dat, r->reply.cipher, clen);
    std::memset(clear->dat + clen, 0, (clen + 7) / 8 * 8 - clen);
    clear->length = static_cast<int16_t>(clen);
    des_pcbc_encrypt(clear->dat, clear->dat, clear->length, schedule, key, 0);
    krb_wipe(schedule, sizeof schedule);
    return kdc_verdict::ticket;
}

// The deciphered fields, the names and the KDC's clock.
kdc_verdict check_part(const kdc_expect *x, const road_rules &rules, KTEXT clear, kdc_read *r)
{
    kdc_reply_part &g = r->part;
    if (kdc_parse_reply_part(clear->dat, static_cast<std::size_t>(clear->length), r->head.little, &g) != KSUCCESS)
        return kdc_verdict::unreadable_part;
    // Deciphered with a key other than the one the KDC sealed it in, the
    // part is noise: its names are what tells.
    if (std::strcmp(g.service, x->service) != 0)
        return kdc_verdict::other_service;
    if (std::strcmp(g.instance, x->sinstance) != 0 || std::strcmp(g.realm, x->srealm) != 0)
        return kdc_verdict::other_ticket;
    if (rules.ticket_required && g.ticket->length < 1)
        return kdc_verdict::no_ticket;
    gettimeofday(&r->now, nullptr);
    r->clock_read = true;
    r->skew = distance(static_cast<uint32_t>(r->now.tv_sec), g.kdc_time);
    return r->skew > static_cast<uint32_t>(K4_CLOCK_SKEW) ? kdc_verdict::clock_skew : kdc_verdict::ticket;
}

kdc_verdict read_reply(const KTEXT_ST *pkt, const kdc_expect *x, unsigned char *key, KTEXT clear, kdc_read *r)
{
    const road_rules rules = rules_of(x->road);
    // The type alone says which message to parse; its parser reads the head.
    if (kdc_reply_kind(pkt, &r->head) != KSUCCESS)
        return kdc_verdict::too_short;
    if (r->head.version != K4_PROTOCOL_VERSION)
        return kdc_verdict::bad_version;
    if (r->head.type == K4_MSG_ERROR_REPLY)
        return read_error(pkt, rules, r);
    if (r->head.type != K4_MSG_KDC_REPLY)
        return kdc_verdict::bad_type;
    kdc_verdict v = read_ticket_reply(pkt, x, rules, r);
    if (v == kdc_verdict::ticket)
        v = decipher(r, rules, key, clear);
    if (v == kdc_verdict::ticket)
        v = check_part(x, rules, clear, r);
    return v;
}

}  // namespace

/* see kdc_read.h */
void trace_clen(int clen) { krb_trace(krb_debug, trace_to::out, "Clen is %d\n", clen); }

/* see kdc_read.h */
kdc_verdict kdc_read_reply(const KTEXT_ST *pkt, const kdc_expect *x, unsigned char *key, KTEXT clear, kdc_read *r)
{
    KTEXT ticket = r->part.ticket;
    *r = kdc_read{};
    r->part.ticket = ticket;
    kdc_verdict v = read_reply(pkt, x, key, clear, r);
    krb_wipe(key, sizeof(des_cblock));
    krb_wipe_ktext(clear);
    return v;
}

}  // namespace k4

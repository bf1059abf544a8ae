/* see kdc_msg.h */
#include "kerberos/kdc_msg.h"

#include "kerberos/bytes.h"

namespace k4 {

/* see kdc_msg.h */
std::size_t kdc_received(const KTEXT_ST *pkt)
{
    // The sign is tested before the cast, since a negative length turned into size_t would become
    // a huge count. A length out of range counts as no bytes at all, so a parser then fails on its
    // first read.
    return pkt->length >= 0 && pkt->length <= MAX_KTXT_LEN ? static_cast<std::size_t>(pkt->length) : 0;
}

// The length of a record after a write, or KFAILURE when it did not fit.
static int finish(const wr_cursor *w, KTEXT pkt)
{
    // One test covers all the writes before it, because a cursor stays failed. The record's length
    // keeps its old value then, though some of its bytes may already be overwritten.
    if (w->failed)
        return KFAILURE;
    // The offset counts from the start of the record, so fields added behind an existing request
    // give the length of both together.
    pkt->length = static_cast<int16_t>(w->off);
    return KSUCCESS;
}

// Both values are single bytes, so a receiver can read them before it knows the byte order of the
// integers that follow.
static void wr_head(wr_cursor *w, int version, int type)
{
    wr_u8(w, static_cast<uint8_t>(version));
    // The lowest bit of the type byte carries the byte order, so type codes must be even and
    // little must be 0 or 1. A type of 2 sent least significant byte first goes out as 3, and
    // open_message takes the two apart again.
    wr_u8(w, static_cast<uint8_t>(type | w->little));
}

// Version and type of the n bytes at p, and a reader over them in the order
// the type byte marks, placed after those two bytes. False when fewer came.
static bool open_message(const unsigned char *p, std::size_t n, uint8_t *version, uint8_t *type, int *little,
                         rd_cursor *c)
{
    // The order given here has no effect, as only single bytes are read through this cursor.
    rd_cursor first = rd_open(p, n, 0);
    *version = rd_u8(&first);
    uint8_t marked = rd_u8(&first);
    // A lone first byte would already have set the version, so it is put back to 0 and callers do
    // not take half a head for a known version.
    if (first.failed) {
        *version = 0;
        return false;
    }
    *type = static_cast<uint8_t>(marked & ~1);
    *little = marked & 1;
    *c = rd_open(p, n, *little);
    // Reading goes on at offset 2 of the same buffer, so offsets taken later still count from the
    // start of the message.
    rd_seek(c, first.off);
    return true;
}

// ------------------------------------------------------------- requests

static void wr_ask(wr_cursor *w, const kdc_ask *f)
{
    wr_u32(w, f->time);
    wr_u8(w, f->lifetime);
    wr_text(w, f->service);
    wr_text(w, f->sinstance);
}

// Mirrors wr_ask field by field. The two texts are pointers into the packet, valid only as long as
// it is, and null if no zero byte ends them, so callers check the cursor before using them.
static void rd_ask(rd_cursor *c, kdc_ask *f)
{
    f->time = rd_u32(c);
    f->lifetime = rd_u8(c);
    f->service = rd_skip_text(c);
    f->sinstance = rd_skip_text(c);
}

int kdc_build_as_request(const kdc_as_request *m, KTEXT pkt)
{
    wr_cursor w = wr_open(pkt->dat, sizeof pkt->dat, host_byte_order());
    wr_head(&w, K4_PROTOCOL_VERSION, K4_MSG_AS_REQUEST);
    wr_text(&w, m->name);
    wr_text(&w, m->instance);
    wr_text(&w, m->realm);
    wr_ask(&w, &m->ask);
    return finish(&w, pkt);
}

int kdc_parse_as_request(const unsigned char *p, std::size_t n, kdc_as_request *m)
{
    uint8_t version = 0, type = 0;
    int little = 0;
    rd_cursor c{};
    if (!open_message(p, n, &version, &type, &little, &c) || version != K4_PROTOCOL_VERSION ||
        type != K4_MSG_AS_REQUEST)
        return INTK_PROT;
    // Fields are gathered in a local record and handed over only once all were read, so a refused
    // request leaves the caller's record as it was.
    kdc_as_request r{};
    r.name = rd_skip_text(&c);
    r.instance = rd_skip_text(&c);
    r.realm = rd_skip_text(&c);
    rd_ask(&c, &r.ask);
    if (c.failed)
        return INTK_PROT;
    *m = r;
    return KSUCCESS;
}

int kdc_add_tgs_fields(KTEXT pkt, const kdc_ask *f)
{
    // The fields follow the application request, in its (this host's) order.
    wr_cursor w = wr_open(pkt->dat, sizeof pkt->dat, host_byte_order());
    // Writing starts right behind the bytes already there. With a request of 100 bytes, service
    // "rcmd" and instance "host", the fields take 4 + 1 + 5 + 5 bytes and the length becomes 115.
    wr_seek(&w, kdc_received(pkt));
    wr_ask(&w, f);
    return finish(&w, pkt);
}

// These fields carry no order mark of their own, so the caller passes the order of the request
// before them and the offset where that request ends.
int kdc_parse_tgs_fields(const unsigned char *p, std::size_t n, std::size_t at, int little, kdc_ask *f)
{
    rd_cursor c = rd_open(p, n, little);
    rd_seek(&c, at);
    kdc_ask r{};
    rd_ask(&c, &r);
    if (c.failed)
        return INTK_PROT;
    *f = r;
    return KSUCCESS;
}

// ------------------------------------------------------ the reply's head

static void wr_reply_head(wr_cursor *w, const kdc_reply_head *h, int type)
{
    // The type comes from the caller and h->type is not looked at; the order bit comes from the
    // cursor, which the builders open with the head's own order.
    wr_head(w, h->version, type);
    wr_text(w, h->name);
    wr_text(w, h->instance);
    wr_text(w, h->realm);
    wr_u32(w, h->time);
}

// Version, type and the three texts; on success c stands after the texts.
static bool read_names(const KTEXT_ST *pkt, kdc_reply_head *h, rd_cursor *c)
{
    *h = kdc_reply_head{};
    // Version and type are passed on unjudged, and the head keeps what was read even when a later
    // text fails.
    if (!open_message(pkt->dat, kdc_received(pkt), &h->version, &h->type, &h->little, c))
        return false;
    h->name = rd_skip_text(c);
    h->instance = rd_skip_text(c);
    h->realm = rd_skip_text(c);
    return !c->failed;
}

// The whole head; on success c stands after it.
static int read_reply_head(const KTEXT_ST *pkt, kdc_reply_head *h, rd_cursor *c)
{
    if (!read_names(pkt, h, c))
        return INTK_PROT;
    h->time = rd_u32(c);
    return c->failed ? INTK_PROT : KSUCCESS;
}

int kdc_reply_kind(const KTEXT_ST *pkt, kdc_reply_head *h)
{
    *h = kdc_reply_head{};
    rd_cursor c{};
    return open_message(pkt->dat, kdc_received(pkt), &h->version, &h->type, &h->little, &c) ? KSUCCESS : INTK_PROT;
}

int kdc_reply_texts_end(const KTEXT_ST *pkt)
{
    kdc_reply_head h{};
    rd_cursor c{};
    // For name "amy", an empty instance and realm "X.ORG" this gives 2 + 4 + 1 + 6 = 13. The
    // smallest success is 5, so -1 cannot be mistaken for an offset.
    return read_names(pkt, &h, &c) ? static_cast<int>(c.off) : -1;
}

// -------------------------------------------------------------- KDC reply

int kdc_build_reply(const kdc_ticket_reply *m, KTEXT pkt)
{
    wr_cursor w = wr_open(pkt->dat, sizeof pkt->dat, m->head.little);
    wr_reply_head(&w, &m->head, K4_MSG_KDC_REPLY);
    wr_u8(&w, m->ntickets);
    wr_u32(&w, m->expiry);
    wr_u8(&w, m->kvno);
    wr_u16(&w, m->clen);
    wr_bytes(&w, m->cipher, m->clen);
    return finish(&w, pkt);
}

int kdc_parse_reply(const KTEXT_ST *pkt, kdc_ticket_reply *m)
{
    kdc_ticket_reply r{};
    rd_cursor c{};
    if (read_reply_head(pkt, &r.head, &c) != KSUCCESS)
        return INTK_PROT;
    r.ntickets = rd_u8(&c);
    r.expiry = rd_u32(&c);
    r.kvno = rd_u8(&c);
    r.clen = rd_u16(&c);
    // The claimed length clen is not compared with the bytes that came: a reply claiming 200 with
    // 50 left parses with clen 200 and room 50. Whoever reads the cipher must check one against
    // the other.
    r.room = rd_left(&c);
    // Skipping nothing yields the current position, which marks where the cipher starts without
    // failing on a clen that is too large.
    r.cipher = rd_skip(&c, 0);
    if (c.failed)
        return INTK_PROT;
    *m = r;
    return KSUCCESS;
}

int kdc_build_reply_part(const kdc_reply_part *m, int little, KTEXT out)
{
    // The ticket's length is one byte: a longer ticket cannot be sent, and
    // nothing of the part is written.
    int tlen = m->ticket->length;
    if (tlen < 0 || tlen > 255)
        return KFAILURE;
    wr_cursor w = wr_open(out->dat, sizeof out->dat, little);
    wr_bytes(&w, m->session, sizeof m->session);
    wr_text(&w, m->service);
    wr_text(&w, m->instance);
    wr_text(&w, m->realm);
    wr_u8(&w, static_cast<uint8_t>(m->lifetime));
    wr_u8(&w, static_cast<uint8_t>(m->kvno));
    wr_u8(&w, static_cast<uint8_t>(tlen));
    wr_bytes(&w, m->ticket->dat, static_cast<std::size_t>(tlen));
    wr_u32(&w, m->kdc_time);
    return finish(&w, out);
}

// Writes straight into the caller's record, whose ticket must already point to a packet record.
// After a failure it may be partly filled, session key included, so it must not be used but still
// needs wiping.
int kdc_parse_reply_part(const unsigned char *p, std::size_t n, int little, kdc_reply_part *m)
{
    rd_cursor c = rd_open(p, n, little);
    rd_bytes(&c, m->session, sizeof m->session);
    // A text too long for its field fails the cursor instead of being cut.
    rd_text(&c, m->service, sizeof m->service);
    rd_text(&c, m->instance, sizeof m->instance);
    rd_text(&c, m->realm, sizeof m->realm);
    m->lifetime = rd_u8(&c);
    m->kvno = rd_u8(&c);
    m->ticket->length = rd_u8(&c);
    rd_bytes(&c, m->ticket->dat, static_cast<std::size_t>(m->ticket->length));
    m->kdc_time = rd_u32(&c);
    return c.failed ? INTK_ERR : KSUCCESS;
}

// ------------------------------------------------------------ error reply

int kdc_build_error(const kdc_error *m, KTEXT pkt)
{
    wr_cursor w = wr_open(pkt->dat, sizeof pkt->dat, m->head.little);
    wr_reply_head(&w, &m->head, K4_MSG_ERROR_REPLY);
    wr_u32(&w, m->code);
    wr_text(&w, m->text);
    return finish(&w, pkt);
}

int kdc_parse_error(const KTEXT_ST *pkt, kdc_error *m)
{
    kdc_error r{};
    rd_cursor c{};
    if (read_reply_head(pkt, &r.head, &c) != KSUCCESS || r.head.type != K4_MSG_ERROR_REPLY)
        return INTK_PROT;
    r.code = rd_u32(&c);
    // The code is required but the text is not: the check stands before the text is read, so an
    // error reply whose text is missing or unended still succeeds, with a null text.
    if (c.failed)
        return INTK_PROT;
    r.text = rd_skip_text(&c);
    *m = r;
    return KSUCCESS;
}

}  // namespace k4

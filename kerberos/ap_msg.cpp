/* see ap_msg.h */
#include "kerberos/ap_msg.h"

#include "kerberos/bytes.h"

namespace k4 {

// One length byte carries a ticket or an authenticator.
constexpr std::size_t MAX_PART = 255;
// DES works on 8-byte blocks, so a part that will be sealed is filled to a multiple of this.
constexpr std::size_t BLOCK = 8;

// The length of a record after a write, or KFAILURE when it did not fit.
static int finish(const wr_cursor *w, KTEXT pkt)
{
    // The writers return nothing, so this one test covers the whole run of fields before it. On
    // failure pkt->length keeps its old value, though pkt->dat may already hold the first fields.
    if (w->failed)
        return KFAILURE;
    pkt->length = static_cast<int16_t>(w->off);
    return KSUCCESS;
}

// Zero bytes up to the next whole block.
static void wr_fill(wr_cursor *w) { wr_zeros(w, (w->off + BLOCK - 1) / BLOCK * BLOCK - w->off); }

// What may follow a sealed part's last field: fewer than a block of zero
// bytes. Anything else fails the reader.
static void rd_fill(rd_cursor *c)
{
    // If an earlier field failed, left is 0 and rest is null, so the loop is skipped and the
    // failure stands.
    std::size_t left = rd_left(c);
    const unsigned char *rest = rd_skip(c, left);
    // Fields of 13 bytes are followed by 3 zeros. With 11 zeros the total is still a multiple of
    // 8, but a whole block of it is surplus, so it is refused.
    if (left >= BLOCK)
        c->failed = true;
    for (std::size_t i = 0; rest != nullptr && i < left; i++)
        if (rest[i] != 0)
            c->failed = true;
}

// ------------------------------------------------------------- request

int ap_build_request(const ap_request_fields *m, KTEXT pkt)
{
    // Must come before the casts to one byte below: a length of 256 would be written as 0 with 256
    // bytes still following.
    if (m->ticket_len > MAX_PART || m->authent_len > MAX_PART)
        return KFAILURE;
    wr_cursor w = wr_open(pkt->dat, sizeof pkt->dat, m->little);
    wr_u8(&w, K4_PROTOCOL_VERSION);
    wr_u8(&w, static_cast<uint8_t>(K4_MSG_AP_REQUEST | (m->little ? 1 : 0)));
    wr_u8(&w, m->kvno);
    wr_text(&w, m->realm);
    wr_u8(&w, static_cast<uint8_t>(m->ticket_len));
    wr_u8(&w, static_cast<uint8_t>(m->authent_len));
    wr_bytes(&w, m->ticket, m->ticket_len);
    wr_bytes(&w, m->authent, m->authent_len);
    return finish(&w, pkt);
}

int ap_parse_request(const unsigned char *p, std::size_t n, ap_request_fields *m)
{
    // The byte order is known only once the type byte is read, so this cursor takes just the two
    // single bytes, for which order does not matter.
    rd_cursor first = rd_open(p, n, 0);
    uint8_t version = rd_u8(&first);
    uint8_t type = rd_u8(&first);
    if (first.failed)
        return RD_AP_UNDEC;
    // Tested before the type, so a request wrong in both reports the version.
    if (version != K4_PROTOCOL_VERSION)
        return RD_AP_VERSION;
    if ((type & ~1) != K4_MSG_AP_REQUEST)
        return RD_AP_MSG_TYPE;

    // Filled locally and copied out at the end, so a refused request leaves *m as it was.
    ap_request_fields r{};
    r.little = type & 1;
    rd_cursor c = rd_open(p, n, r.little);
    rd_seek(&c, first.off);
    r.kvno = rd_u8(&c);
    std::size_t realm_at = c.off;
    r.realm = rd_skip_text(&c);
    // The distance counts the closing NUL: 39 characters give 40 and pass, 40 characters give 41
    // and fail.
    if (!c.failed && c.off - realm_at > REALM_SZ)
        c.failed = true;
    r.ticket_len = rd_u8(&c);
    r.authent_len = rd_u8(&c);
    r.ticket = rd_skip(&c, r.ticket_len);
    r.authent = rd_skip(&c, r.authent_len);
    // Both tests are needed, because rd_left gives 0 on a failed cursor as well as at the exact
    // end.
    if (c.failed || rd_left(&c) != 0)
        return RD_AP_UNDEC;
    *m = r;
    return KSUCCESS;
}

// -------------------------------------------------------------- ticket

int ap_build_ticket(const ap_ticket_fields *m, KTEXT out)
{
    wr_cursor w = wr_open(out->dat, sizeof out->dat, m->little);
    wr_u8(&w, static_cast<uint8_t>(m->little ? 1 : 0));
    wr_text(&w, m->pname);
    wr_text(&w, m->pinst);
    wr_text(&w, m->prealm);
    wr_bytes(&w, m->address, sizeof m->address);
    wr_bytes(&w, m->session, sizeof m->session);
    wr_u8(&w, m->life);
    wr_u32(&w, m->issue);
    wr_text(&w, m->service);
    wr_text(&w, m->sinstance);
    // Must stay last, as the fill is worked out from the offset reached: 45 bytes get 3 zeros, 48
    // get none.
    wr_fill(&w);
    return finish(&w, out);
}

// Unlike ap_parse_request, this writes straight into *m, so after a refusal the record may be
// partly filled and must not be used.
int ap_parse_ticket(const unsigned char *p, std::size_t n, ap_ticket_fields *m)
{
    // Bit 0 of the flags byte gives the order of the issue time.
    rd_cursor flags = rd_open(p, n, 0);
    uint8_t f = rd_u8(&flags);
    if (flags.failed)
        return RD_AP_UNDEC;
    rd_cursor c = rd_open(p, n, f & 1);
    rd_seek(&c, flags.off);
    m->little = f & 1;
    rd_text(&c, m->pname, sizeof m->pname);
    rd_text(&c, m->pinst, sizeof m->pinst);
    rd_text(&c, m->prealm, sizeof m->prealm);
    rd_bytes(&c, m->address, sizeof m->address);
    rd_bytes(&c, m->session, sizeof m->session);
    m->life = rd_u8(&c);
    m->issue = rd_u32(&c);
    rd_text(&c, m->service, sizeof m->service);
    rd_text(&c, m->sinstance, sizeof m->sinstance);
    rd_fill(&c);
    return c.failed ? RD_AP_UNDEC : KSUCCESS;
}

// ------------------------------------------------------- authenticator

int ap_build_authent(const ap_authent_fields *m, int little, KTEXT out)
{
    // The authenticator has no order bit of its own. If little differs from what the reader is
    // given, the checksum and time come out byte-swapped without any failure.
    wr_cursor w = wr_open(out->dat, sizeof out->dat, little);
    wr_text(&w, m->pname);
    wr_text(&w, m->pinst);
    wr_text(&w, m->prealm);
    wr_u32(&w, m->checksum);
    wr_u8(&w, m->usec);
    wr_u32(&w, m->time);
    wr_fill(&w);
    return finish(&w, out);
}

int ap_parse_authent(const unsigned char *p, std::size_t n, int little, ap_authent_fields *m)
{
    rd_cursor c = rd_open(p, n, little);
    rd_text(&c, m->pname, sizeof m->pname);
    rd_text(&c, m->pinst, sizeof m->pinst);
    rd_text(&c, m->prealm, sizeof m->prealm);
    m->checksum = rd_u32(&c);
    m->usec = rd_u8(&c);
    m->time = rd_u32(&c);
    rd_fill(&c);
    return c.failed ? RD_AP_UNDEC : KSUCCESS;
}

}  // namespace k4

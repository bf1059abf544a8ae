// Finds the enciphered part's length in a KDC reply, and where the reply's
// fixed fields start after its three leading texts (shared with pkt_cipher
// and get_ad_tkt, so the three agree on every offset). Owns pkt_clen's temp
// and temp2. Does not check the length against anything: get_ad_tkt does.
// Called by get_ad_tkt.

#include "kerberos/bytes.h"
#include "kerberos/getadtkt.h"
#include "kerberos/trace.h"

namespace k4 {

static uint16_t temp;
static uint16_t temp2;

// The enciphered part's length field follows the three texts and ten bytes
// the client does not read.
constexpr std::size_t CLEN_SKIP = 10;

static std::size_t received(const KTEXT_ST *pkt)
{
    return pkt->length >= 0 && pkt->length <= MAX_KTXT_LEN ? static_cast<std::size_t>(pkt->length) : 0;
}

// see getadtkt.h
int kdc_reply_texts_end(const KTEXT_ST *pkt)
{
    rd_cursor c = rd_open(pkt->dat, received(pkt), host_byte_order());
    rd_skip(&c, 2);
    for (int text = 0; text < 3; text++) {
        while (rd_u8(&c) != 0) {
        }
    }
    return c.failed ? -1 : static_cast<int>(c.off);
}

// see krb.h. -1 when the field lies past the reply's length.
int pkt_clen(KTEXT pkt)
{
    int at = kdc_reply_texts_end(pkt);
    if (at < 0)
        return -1;
    rd_cursor c = rd_open(pkt->dat, received(pkt), host_byte_order());
    rd_skip(&c, static_cast<std::size_t>(at) + CLEN_SKIP);
    temp = rd_u16(&c);
    if (c.failed)
        return -1;
    if (swap_bytes) {
        temp2 = swap_u16(temp);
        temp = temp2;
    }
    krb_trace(krb_debug, "Clen is %d\n", temp);
    return temp;
}

}  // namespace k4

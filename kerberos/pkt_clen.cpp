// Finds the enciphered part's length in a KDC reply, as the bytes lie in this
// host's order and swapped when swap_bytes says the reply's sender used the
// other: a view of the reply as the reply reader parses it. Owns pkt_clen's
// temp and temp2; traces the length with the reader's trace. Does not check
// the length against anything: the reader (kdc_read.h) does.
#include "kerberos/kdc_msg.h"
#include "kerberos/kdc_read.h"

namespace k4 {

static uint16_t temp;
static uint16_t temp2;

/* see krb.h */
// -1 when the field lies past the reply's length.
int pkt_clen(KTEXT pkt)
{
    kdc_ticket_reply r{};
    if (kdc_parse_reply(pkt, &r) != KSUCCESS)
        return -1;
    // The parser read the field in the sender's order; its bytes, taken in
    // this host's order, are the swap of that when the two orders differ.
    temp = r.head.little == host_byte_order() ? r.clen : swap_u16(r.clen);
    if (swap_bytes) {
        temp2 = swap_u16(temp);
        temp = temp2;
    }
    trace_clen(temp);
    return temp;
}

}  // namespace k4

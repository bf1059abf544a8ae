// Finds the enciphered part's length in a KDC reply, as the bytes lie in this
// host's order and swapped when swap_bytes says the reply's sender used the
// other. Owns pkt_clen's temp and temp2. Does not check the length against
// anything: get_ad_tkt does. Called by get_ad_tkt.
#include "kerberos/bytes.h"
#include "kerberos/kdc_msg.h"
#include "kerberos/trace.h"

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
    // The field lies just before the part.
    rd_cursor c = rd_open(r.cipher - 2, 2, host_byte_order());
    temp = rd_u16(&c);
    if (swap_bytes) {
        temp2 = swap_u16(temp);
        temp = temp2;
    }
    krb_trace(krb_debug, trace_to::out, "Clen is %d\n", temp);
    return temp;
}

}  // namespace k4

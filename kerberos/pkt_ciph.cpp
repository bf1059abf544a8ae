// Locates the first byte of a KDC reply's enciphered part, the byte after its
// length field. Keeps no state and checks no length beyond the fixed fields:
// get_ad_tkt bounds the part itself. Called by get_ad_tkt.
#include "kerberos/kdc_msg.h"

namespace k4 {

/* see krb.h */
// Null when the fixed fields run past the reply's length.
unsigned char *pkt_cipher(KTEXT packet)
{
    kdc_ticket_reply r{};
    if (kdc_parse_reply(packet, &r) != KSUCCESS)
        return nullptr;
    return packet->dat + (r.cipher - packet->dat);
}

}  // namespace k4

// Locates the first byte of a KDC reply's enciphered part, the byte after its
// length field: a view of the reply as the reply reader parses it. Keeps no
// state and checks no length beyond the fixed fields: the reader
// (kdc_read.h) bounds the part itself.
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

// Locates the first byte of a KDC reply's enciphered part, the byte after its
// length field. Keeps no state and checks no length beyond the fixed fields:
// get_ad_tkt bounds the part itself. Called by get_ad_tkt.
#include "kerberos/getadtkt.h"

namespace k4 {

// The three texts, ten skipped bytes and the two-byte length field.
constexpr int CIPHER_SKIP = 12;

// see krb.h. Null when the fixed fields run past the reply's length.
unsigned char *pkt_cipher(KTEXT packet)
{
    int at = kdc_reply_texts_end(packet);
    if (at < 0 || at + CIPHER_SKIP > packet->length)
        return nullptr;
    return packet->dat + at + CIPHER_SKIP;
}

}  // namespace k4

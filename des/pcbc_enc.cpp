// PCBC mode: des_pcbc_encrypt chains blocks so that each one's chaining
// value is the previous plaintext XOR the previous cipher block. Owns the
// mode's static working values (not reentrant); adds no framing or length
// field of its own. Called by the Kerberos library for authenticators, KDC
// replies and private messages.
#include <array>
#include <cstddef>
#include <cstdint>

#include "des/des_internal.h"

namespace k4 {

static std::array<uint32_t, 2> t_input;   // the block going into the cipher
static std::array<uint32_t, 2> t_output;  // the block coming out of it
static uint32_t xor_0, xor_1;             // the chaining value, bytes 0-3 and 4-7

// The next input block; a short last block is read only as far as it goes
// and zero-filled, whatever the host's byte order.
static void load_block(const unsigned char *in, int32_t length)
{
    if (length >= 8) {
        t_input[0] = load_le32(in);
        t_input[1] = load_le32(in + 4);
        return;
    }
    unsigned char tail[8] = {};
    for (int32_t i = 0; i < length; i++)
        tail[i] = in[i];
    t_input[0] = load_le32(tail);
    t_input[1] = load_le32(tail + 4);
}

/* see des.h */
int des_pcbc_encrypt(const unsigned char *in, unsigned char *out, int32_t length, const des_key_schedule key,
                     const des_cblock iv, int encrypt)
{
    if (length <= 0)
        return 0;
    xor_0 = load_le32(iv);
    xor_1 = load_le32(iv + 4);
    // `left` counts down, so it cannot overflow; the offset only ever names
    // a block that is there.
    std::size_t off = 0;
    if (encrypt) {
        for (int32_t left = length; left > 0; left -= 8, off += 8) {
            load_block(in + off, left);
            uint32_t l = t_input[0] ^ xor_0, r = t_input[1] ^ xor_1;
            des_crypt_words(l, r, key, 1);
            t_output = {l, r};
            xor_0 = t_input[0] ^ l;
            xor_1 = t_input[1] ^ r;
            store_le32(out + off, l);
            store_le32(out + off + 4, r);
        }
        // Nothing of the last block's chaining value stays behind.
        t_output = {0, 0};
        xor_0 = xor_1 = 0;
    } else {
        for (int32_t left = length; left > 0; left -= 8, off += 8) {
            t_input = {load_le32(in + off), load_le32(in + off + 4)};
            uint32_t l = t_input[0], r = t_input[1];
            des_crypt_words(l, r, key, 0);
            t_output = {l, r};
            l ^= xor_0;
            r ^= xor_1;
            xor_0 = l ^ t_input[0];
            xor_1 = r ^ t_input[1];
            store_le32(out + off, l);
            store_le32(out + off + 4, r);
        }
    }
    return 0;
}

}  // namespace k4

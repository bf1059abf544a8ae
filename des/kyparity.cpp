// Key parity: the test that every byte of a key has odd parity and the
// operation that gives it odd parity. Owns the constant odd_parity table;
// keeps no state. Called by des_key_sched and by the library's users.
#include <array>
#include <cstdint>

#include "des/des_internal.h"

namespace k4 {

// odd_parity[b]: b with its least significant bit set so that the byte has
// an odd number of one bits; the upper seven bits are b's own.
static constexpr std::array<unsigned char, 256> make_odd_parity()
{
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; b++) {
        unsigned ones = 0;
        for (unsigned v = b >> 1; v != 0; v >>= 1)
            ones += v & 1u;
        t[b] = static_cast<unsigned char>((b & 0xFEu) | ((ones & 1u) ? 0u : 1u));
    }
    return t;
}
static constexpr std::array<unsigned char, 256> odd_parity = make_odd_parity();
static_assert(odd_parity[0x00] == 0x01 && odd_parity[0x01] == 0x01 && odd_parity[0x80] == 0x80 &&
              odd_parity[0xFE] == 0xFE && odd_parity[0xFF] == 0xFE);

/* see des.h */
int des_check_key_parity(const des_cblock key)
{
    // All eight bytes at once: folding each byte onto its low bit leaves
    // there the parity of the whole byte, which must be odd.
    uint64_t v = load_le64(key);
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (v & 0x0101010101010101u) == 0x0101010101010101u;
}

/* see des.h */
void des_fixup_key_parity(des_cblock key)
{
    for (int i = 0; i < 8; i++)
        key[i] = odd_parity[key[i]];
}

}  // namespace k4

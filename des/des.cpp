/* see des.h */
// The block cipher: des_ecb_encrypt and its word form des_crypt_words, one
// 8-byte block through IP, sixteen rounds and FP with a schedule from
// des_key_sched. Keeps no state: locals and constant tables only, so it is
// reentrant. Does not chain blocks (pcbc_enc.cpp does). Called by the PCBC
// mode and by the library's users.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "des/des_internal.h"
#include "des/perm.h"

namespace k4 {

// E(R) in the slot layout, bits 1..32 in the first word and 33..48 in the
// low half of the second: group g (bits 6g..6g+5) is R bits 4g-1..4g+4,
// counted round the word, so each group is one shifted and masked copy of
// R; the two rotations bring in the wrap-around bits R32 and R1.
struct expanded {
    uint32_t w0, w1;
};
[[gnu::always_inline]] static inline expanded expand(uint32_t r)
{
    uint32_t w0 = (std::rotl(r, 1) & 0x0000003Fu) | ((r << 3) & 0x00000FC0u) | ((r << 5) & 0x0003F000u) |
                  ((r << 7) & 0x00FC0000u) | ((r << 9) & 0x3F000000u) | ((r << 11) & 0xC0000000u);
    uint32_t w1 = ((r >> 21) & 0x000Fu) | ((r >> 19) & 0x03F0u) | (std::rotr(r, 17) & 0xFC00u);
    return {w0, w1};
}

// S_adj with each output already at its place in the sbox_out word (S-box
// g+1 at bits 4g..4g+3), which saves a shift a box in every round.
static constexpr std::array<std::array<uint32_t, 64>, 8> make_s_placed()
{
    std::array<std::array<uint32_t, 64>, 8> t{};
    for (std::size_t g = 0; g < 8; g++)
        for (std::size_t x = 0; x < 64; x++)
            t[g][x] = static_cast<uint32_t>(S_adj[g][x] & 0x0Fu) << (4 * g);
    return t;
}
static constexpr auto s_placed = make_s_placed();

// The eight S-boxes on the 48-bit value x: input g is bits 6g..6g+5, the
// output of S-box g+1 goes to bits 4g..4g+3 of the sbox_out word. Spelled
// out as a fold, so it is straight-line code at every optimisation level.
template <std::size_t... G>
[[gnu::always_inline]] static inline uint32_t substitute_each(uint64_t x, std::index_sequence<G...>)
{
    return (s_placed[G][(x >> (6 * G)) & 0x3F] | ...);
}
[[gnu::always_inline]] static inline uint32_t substitute(uint64_t x)
{
    return substitute_each(x, std::make_index_sequence<8>{});
}

/* see des_internal.h */
uint32_t sbox_layer(uint32_t w0, uint32_t w1) { return substitute(static_cast<uint64_t>(w1 & 0xFFFFu) << 32 | w0); }

// f(R, K) of one round: the slot's two words XORed into E(R); the slot's zero
// bytes 6-7 keep the upper half of the second word clear.
[[gnu::always_inline]] static inline uint32_t f(uint32_t r, const des_ks_struct &k)
{
    expanded x = expand(r);
    uint32_t w0 = x.w0 ^ load_le32(k._), w1 = x.w1 ^ load_le32(k._ + 4);
    return do_p(substitute(static_cast<uint64_t>(w1) << 32 | w0));
}

// One direction of the cipher. The two directions are kept in functions of
// their own: folded into one body, g++ hoists the loads of all 32 schedule
// words above the branch and spills them.
template <bool Encrypt>
[[gnu::noinline]] static void crypt(uint32_t &l, uint32_t &r, const des_key_schedule schedule)
{
    uint64_t x = do_ip(static_cast<uint64_t>(r) << 32 | l);
    uint32_t left = static_cast<uint32_t>(x), right = static_cast<uint32_t>(x >> 32);
    // Two rounds a step, so the halves change roles without a swap.
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        left ^= f(right, schedule[Encrypt ? i : 15 - i]);
        right ^= f(left, schedule[Encrypt ? i + 1 : 14 - i]);
    }
    // The preoutput is R16 L16.
    uint64_t y = do_fp(static_cast<uint64_t>(left) << 32 | right);
    l = static_cast<uint32_t>(y);
    r = static_cast<uint32_t>(y >> 32);
}

/* see des_internal.h */
void des_crypt_words(uint32_t &l, uint32_t &r, const des_key_schedule schedule, int encrypt)
{
    if (encrypt)
        crypt<true>(l, r, schedule);
    else
        crypt<false>(l, r, schedule);
}

/* see des.h */
int des_ecb_encrypt(const unsigned char *clear, unsigned char *cipher, const des_key_schedule schedule, int encrypt)
{
    uint32_t l = load_le32(clear), r = load_le32(clear + 4);
    des_crypt_words(l, r, schedule, encrypt);
    store_le32(cipher, l);
    store_le32(cipher + 4, r);
    return 0;
}

}  // namespace k4

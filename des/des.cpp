// The block cipher: des_ecb_encrypt and its word form des_crypt_words, one
// 8-byte block through IP, sixteen rounds and FP with a schedule from
// des_key_sched. Keeps no state: locals and constant tables only, so it is
// reentrant. Does not chain blocks (pcbc_enc.cpp does). Called by the PCBC
// mode and by the library's users.
#include <cstdint>
#include <utility>

#include "des/des_internal.h"
#include "des/perm.h"

namespace k4 {

// E(R) as one 48-bit value in the slot layout: group g (bits 6g..6g+5) is R
// bits 4g-1..4g+4, counted round the word. With R doubled into 64 bits each
// group is one contiguous window, moved by one shift and kept by one mask.
static inline uint64_t expand(uint32_t r)
{
    uint64_t q = static_cast<uint64_t>(r) << 32 | r;
    return ((q >> 31) & 0x00000000003Fu) | ((q << 3) & 0x000000000FC0u) |
           ((q << 5) & 0x00000003F000u) | ((q << 7) & 0x000000FC0000u) |
           ((q << 9) & 0x00003F000000u) | ((q << 11) & 0x000FC0000000u) |
           ((q << 13) & 0x03F000000000u) | ((q << 15) & 0xFC0000000000u);
}

// The eight S-boxes on the 48-bit value x: input g is bits 6g..6g+5, the
// output of S-box g+1 goes to bits 4g..4g+3 of the sbox_out word.
static inline uint32_t substitute(uint64_t x)
{
    uint32_t out = 0;
    for (unsigned g = 0; g < 8; g++)
        out |= static_cast<uint32_t>(S_adj[g][(x >> (6 * g)) & 0x3F]) << (4 * g);
    return out;
}

/* see des/des_internal.h */
uint32_t sbox_layer(uint32_t w0, uint32_t w1)
{
    return substitute(static_cast<uint64_t>(w1 & 0xFFFFu) << 32 | w0);
}

// A round-key slot as one little-endian 64-bit word; bytes 6-7 are zero,
// which keeps the upper bits of the S-box input clear.
static inline uint64_t slot(const des_ks_struct &ks)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= static_cast<uint64_t>(ks._[i]) << (8 * i);
    return v;
}

template <bool Encrypt, std::size_t... I>
static inline void rounds(uint32_t &l, uint32_t &r, const des_key_schedule schedule,
                          std::index_sequence<I...>)
{
    auto round = [&](std::size_t i) {
        const des_ks_struct &k = schedule[Encrypt ? i : 15 - i];
        uint32_t f = do_p(substitute(expand(r) ^ slot(k)));
        uint32_t next_r = l ^ f;
        l = r;
        r = next_r;
    };
    (round(I), ...);
}

template <bool Encrypt>
static inline void crypt(uint32_t &l, uint32_t &r, const des_key_schedule schedule)
{
    uint64_t x = do_ip(static_cast<uint64_t>(r) << 32 | l);
    uint32_t left = static_cast<uint32_t>(x), right = static_cast<uint32_t>(x >> 32);
    rounds<Encrypt>(left, right, schedule, std::make_index_sequence<16>{});
    // The preoutput is R16 L16.
    uint64_t y = do_fp(static_cast<uint64_t>(left) << 32 | right);
    l = static_cast<uint32_t>(y);
    r = static_cast<uint32_t>(y >> 32);
}

/* see des/des_internal.h */
void des_crypt_words(uint32_t &l, uint32_t &r, const des_key_schedule schedule, int encrypt)
{
    if (encrypt)
        crypt<true>(l, r, schedule);
    else
        crypt<false>(l, r, schedule);
}

/* see des/des.h */
int des_ecb_encrypt(const unsigned char *clear, unsigned char *cipher,
                    const des_key_schedule schedule, int encrypt)
{
    uint32_t l = load_le32(clear), r = load_le32(clear + 4);
    des_crypt_words(l, r, schedule, encrypt);
    store_le32(cipher, l);
    store_le32(cipher + 4, r);
    return 0;
}

}  // namespace k4

// The DES library's insides: the standard's tables, the fast tables derived
// from them at compile time, the key-schedule working storage and the word
// form of the cipher that the modes use. Only des/ and the DES tests include
// this; the rest of the system sees des/des.h alone.
//
// Numbering of the standard's tables is 1-based, bit 1 being the most
// significant bit of byte 0 of a block or key; rows are laid out as the
// standard prints them. Inside the cipher every word is numbered from its
// least significant bit: bit 0 of an internal word holds bit 1 of the
// quantity it carries.
#ifndef K4_DES_DES_INTERNAL_H
#define K4_DES_DES_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "des/des.h"

namespace k4 {

// ---- The standard's tables ------------------------------------------------

// The formatter leaves this table alone: rows as the standard prints them.
// clang-format off
// Initial permutation: output bit i comes from input bit ip[i-1].
inline constexpr std::array<int, 64> ip = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
};

// Permuted choice 1: C0 is key bits pc1[0..27], D0 is key bits pc1[28..55].
inline constexpr std::array<int, 56> pc1 = {
    57, 49, 41, 33, 25, 17, 9,
    1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27,
    19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
    7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29,
    21, 13, 5,  28, 20, 12, 4,
};

// Left rotations of C and D before round r (r = 1..16).
inline constexpr std::array<int, 16> key_shifts = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1,
};

// Permuted choice 2: bit j of K(r) is bit pc2[j-1] of C(r)D(r), 1..56.
inline constexpr std::array<int, 48> pc2 = {
    14, 17, 11, 24, 1,  5,
    3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,
    16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// Expansion: bit j of E(R) is bit e[j-1] of R.
inline constexpr std::array<int, 48> e = {
    32, 1,  2,  3,  4,  5,
    4,  5,  6,  7,  8,  9,
    8,  9,  10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32, 1,
};

// Permutation P: bit i of f is bit p[i-1] of the S-box output.
inline constexpr std::array<int, 32> p = {
    16, 7,  20, 21,
    29, 12, 28, 17,
    1,  15, 23, 26,
    5,  18, 31, 10,
    2,  8,  24, 14,
    32, 27, 3,  9,
    19, 13, 30, 6,
    22, 11, 4,  25,
};

// One S-box: four rows of sixteen; the row is the first and sixth input
// bits, the column the middle four, the value's first bit its most
// significant.
using sbox = std::array<std::array<unsigned char, 16>, 4>;

inline constexpr sbox s1 = {{
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
    {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
    {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
    {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
}};
inline constexpr sbox s2 = {{
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
    {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
    {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
    {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
}};
inline constexpr sbox s3 = {{
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
    {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
    {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
    {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
}};
inline constexpr sbox s4 = {{
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
    {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
    {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
    {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
}};
inline constexpr sbox s5 = {{
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
    {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
    {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
    {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
}};
inline constexpr sbox s6 = {{
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
    {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
    {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
    {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
}};
inline constexpr sbox s7 = {{
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
    {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
    {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
    {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
}};
inline constexpr sbox s8 = {{
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
    {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
    {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
    {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
}};
inline constexpr std::array<const sbox *, 8> sboxes = {&s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8};
// clang-format on

// ---- Where the bits lie ----------------------------------------------------

// Position of the standard's key or block bit n (1..64) in a little-endian
// load of the 8 bytes, which is also its index in k_char: byte (n-1)/8, and
// within the byte counted from the least significant bit.
constexpr int le_pos(int n) { return 8 * ((n - 1) / 8) + 7 - ((n - 1) % 8); }

// ---- Tables derived from the standard's ------------------------------------

// key_perm[r][j]: index in k_char of the key bit that PC-1, the rotations
// and PC-2 place at bit j+1 of K(r+1). Parity bits (indices that are a
// multiple of 8) never appear.
using key_perm_table = std::array<std::array<int, 48>, 16>;
constexpr key_perm_table make_key_perm()
{
    key_perm_table t{};
    int rot = 0;
    for (int r = 0; r < 16; r++) {
        rot += key_shifts[r];
        for (int j = 0; j < 48; j++) {
            int cd = pc2[j] - 1;                         // 0..55 in C(r)D(r)
            int half = cd / 28;                          // 0 for C, 1 for D
            int in0 = half * 28 + (cd % 28 + rot) % 28;  // the same bit in C0D0
            t[r][j] = le_pos(pc1[in0]);
        }
    }
    return t;
}
inline constexpr key_perm_table key_perm = make_key_perm();

// S_adj[b][x]: S-box b+1 for a 6-bit input stored least significant bit
// first, giving its 4-bit output least significant bit first.
using s_adj_table = std::array<std::array<unsigned char, 64>, 8>;
constexpr unsigned reverse_bits(unsigned v, int width)
{
    unsigned out = 0;
    for (int i = 0; i < width; i++)
        out |= ((v >> i) & 1u) << (width - 1 - i);
    return out;
}
constexpr s_adj_table make_s_adj()
{
    s_adj_table t{};
    for (int b = 0; b < 8; b++) {
        for (unsigned x = 0; x < 64; x++) {
            unsigned y = reverse_bits(x, 6);
            unsigned row = ((y >> 4) & 2u) | (y & 1u);
            unsigned col = (y >> 1) & 0xFu;
            t[b][x] = static_cast<unsigned char>(reverse_bits((*sboxes[b])[row][col], 4));
        }
    }
    return t;
}
inline constexpr s_adj_table S_adj = make_s_adj();

// ---- The cipher's bit-field records ------------------------------------------

// The 48-bit S-box input split into three 16-bit words a, b, c (bits 0-15,
// 16-31 and 32-47); inputs 3 and 6 straddle two words. Fields from the least
// significant bit. sbox_out holds the eight 4-bit outputs, S-box 1 lowest.
struct sbox_in_16_a {
    unsigned b0 : 6, b1 : 6, b2 : 4;
};
struct sbox_in_16_b {
    unsigned b2 : 2, b3 : 6, b4 : 6, b5 : 2;
};
struct sbox_in_16_c {
    unsigned b5 : 4, b6 : 6, b7 : 6;
};
struct sbox_out {
    unsigned b0 : 4, b1 : 4, b2 : 4, b3 : 4, b4 : 4, b5 : 4, b6 : 4, b7 : 4;
};

// ---- Key schedule ------------------------------------------------------------

// Working storage of des_key_sched: k_char[8*i + j] is bit j (bit 0 the least
// significant) of byte i of the last key that passed the parity test.
extern char k_char[64];

// Fills Schedule from the 64-entry bit array Key (laid out as k_char, each
// entry 0 or 1) with no test of parity or weakness: bit j of slot r is
// Key[key_perm[r][j]]. Used by des_key_sched, and by the tests for the
// known-answer keys that des_key_sched refuses.
void make_key_sched(const char *Key, des_key_schedule Schedule);

// ---- The cipher on words -------------------------------------------------------

// The cipher between the loads and stores of des_ecb_encrypt (IP, sixteen
// rounds, FP): `l` and `r` are bytes 0-3 and 4-7 of the block as
// little-endian words; they are replaced by those of the output. Any
// non-zero `encrypt` enciphers.
void des_crypt_words(uint32_t &l, uint32_t &r, const des_key_schedule schedule, int encrypt);

// The S-box layer of one round: the eight 6-bit inputs taken from the 48-bit
// value w0 (bits 1..32) and w1 (bits 33..48), the 32-bit sbox_out word back.
uint32_t sbox_layer(uint32_t w0, uint32_t w1);

// Little-endian words of a block or key, independent of the host's order.
// Written byte by byte with shifts and no loop, which every optimising
// compiler turns into one load or store of the whole word (and a byte swap
// on a big-endian host); no local copy is made whose address is taken, so
// no key lands in a stack slot, not even in an instrumented build.
template <typename Word, std::size_t... I>
constexpr Word load_le_bytes(const unsigned char *b, std::index_sequence<I...>)
{
    return ((static_cast<Word>(b[I]) << (8 * I)) | ...);
}
template <typename Word, std::size_t... I>
constexpr void store_le_bytes(unsigned char *b, Word v, std::index_sequence<I...>)
{
    ((b[I] = static_cast<unsigned char>(v >> (8 * I))), ...);
}
constexpr uint32_t load_le32(const unsigned char *b)
{
    return load_le_bytes<uint32_t>(b, std::make_index_sequence<4>{});
}
constexpr void store_le32(unsigned char *b, uint32_t v) { store_le_bytes(b, v, std::make_index_sequence<4>{}); }
inline uint64_t load_le64(const void *b)
{
    return load_le_bytes<uint64_t>(static_cast<const unsigned char *>(b), std::make_index_sequence<8>{});
}
inline void store_le64(void *b, uint64_t v)
{
    store_le_bytes(static_cast<unsigned char *>(b), v, std::make_index_sequence<8>{});
}

}  // namespace k4

#endif

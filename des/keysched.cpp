// The key schedule: des_key_sched tests a key, spreads its bits into the
// working array k_char (wiped again before it returns) and builds the sixteen round keys in the layout of
// the expansion output. Owns k_char and the PC-1 and PC-2 lookup tables;
// does not encipher. Called by the Kerberos library for every session key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "des/des_internal.h"
#include "wipe/wipe.h"

namespace k4 {

char k_char[64];

// ---- Lookup tables built from pc1 and pc2 ------------------------------------
//
// C and D are kept as 28-bit words numbered from the least significant bit
// (bit t holds the standard's bit t+1), so the standard's left rotation is a
// right rotation here.

// pc1_lookup[i][v]: the bits of C0 (bits 0-27) and D0 (bits 32-59) that key
// byte i contributes when its seven key bits, parity bit dropped, are v.
static constexpr std::array<std::array<uint64_t, 128>, 8> make_pc1_lookup()
{
    std::array<std::array<uint64_t, 128>, 8> t{};
    for (int bit = 0; bit < 56; bit++) {
        int n = pc1[static_cast<std::size_t>(bit)];  // key bit 1..64
        int pos = le_pos(n);                         // bit (pos % 8) of byte pos / 8
        int byte = pos / 8;
        unsigned vbit = static_cast<unsigned>(pos % 8 - 1);  // parity bit dropped
        uint64_t out = bit < 28 ? uint64_t{1} << bit : uint64_t{1} << (bit - 28 + 32);
        for (unsigned v = 0; v < 128; v++) {
            if ((v >> vbit) & 1u)
                t[static_cast<std::size_t>(byte)][v] |= out;
        }
    }
    return t;
}
static constexpr auto pc1_lookup = make_pc1_lookup();

// pc2_lookup[h][k][v]: the round-key bits, as a 48-bit value, that PC-2 takes
// from bits 7k..7k+6 of C (h = 0) or D (h = 1) when those bits are v.
static constexpr std::array<std::array<std::array<uint64_t, 128>, 4>, 2> make_pc2_lookup()
{
    std::array<std::array<std::array<uint64_t, 128>, 4>, 2> t{};
    for (int j = 0; j < 48; j++) {
        int cd = pc2[static_cast<std::size_t>(j)] - 1;
        std::size_t h = static_cast<std::size_t>(cd / 28);
        std::size_t k = static_cast<std::size_t>(cd % 28 / 7);
        unsigned vbit = static_cast<unsigned>(cd % 7);
        for (unsigned v = 0; v < 128; v++) {
            if ((v >> vbit) & 1u)
                t[h][k][v] |= uint64_t{1} << j;
        }
    }
    return t;
}
static constexpr auto pc2_lookup = make_pc2_lookup();

constexpr uint64_t mask28 = (uint64_t{1} << 28) - 1;

// The round key K(r+1) from C0 and D0 each stored twice over (bits 0-55),
// so that a rotation by the cumulative shift is one shift and a mask.
// The eight lookups are spelled out (a fold, not a loop), so that they are
// straight-line code at every optimisation level.
template <std::size_t... Q>
static constexpr uint64_t pc2_of(uint64_t c, uint64_t d, std::index_sequence<Q...>)
{
    return ((pc2_lookup[0][Q][(c >> (7 * Q)) & 0x7F] | pc2_lookup[1][Q][(d >> (7 * Q)) & 0x7F]) | ...);
}
static constexpr uint64_t round_key(uint64_t cc, uint64_t dd, int rot)
{
    uint64_t c = (cc >> rot) & mask28;
    uint64_t d = (dd >> rot) & mask28;
    return pc2_of(c, d, std::make_index_sequence<4>{});
}

// The lookup tables agree with key_perm, bit by bit: a key with only the
// bit at k_char index key_perm[r][j] set must give bit j in round r, for
// every r and j. Checked for all rounds at compile time.
static constexpr bool pc_lookups_match_key_perm()
{
    int rot = 0;
    for (std::size_t r = 0; r < 16; r++) {
        rot += key_shifts[r];
        for (std::size_t j = 0; j < 48; j++) {
            int idx = key_perm[r][j];
            int byte = idx / 8, bit = idx % 8;
            if (bit == 0)
                return false;  // a parity bit must never be used
            uint64_t cd = pc1_lookup[static_cast<std::size_t>(byte)][1u << (bit - 1)];
            uint64_t c = cd & mask28, d = (cd >> 32) & mask28;
            uint64_t k = round_key(c | c << 28, d | d << 28, rot);
            if (k != uint64_t{1} << j)
                return false;
        }
    }
    return true;
}
static_assert(pc_lookups_match_key_perm());

// Cumulative rotation before each round.
static constexpr std::array<int, 16> make_rotations()
{
    std::array<int, 16> t{};
    int rot = 0;
    for (std::size_t r = 0; r < 16; r++)
        t[r] = rot += key_shifts[r];
    return t;
}
static constexpr std::array<int, 16> rotations = make_rotations();

// Byte i of the key from k_char[8i..8i+7], each 0 or 1 (only bit 0 of each
// entry counts), read as one word: the multiplier moves entry j to bit 56+j,
// and no two partial products meet below it.
static inline unsigned gather_byte(const char *bits)
{
    uint64_t v = load_le64(bits) & 0x0101010101010101u;
    return static_cast<unsigned>((v * 0x0102040810204080u) >> 56);
}

// The eight bits of b as eight bytes 0 or 1, bit 0 first, written as one
// word: b copied into every byte, byte j keeps bit j, and adding 0x7F
// carries it to the top.
static inline void spread_byte(unsigned b, char *bits)
{
    uint64_t v = (static_cast<uint64_t>(b) * 0x0101010101010101u) & 0x8040201008040201u;
    store_le64(bits, ((v + 0x7F7F7F7F7F7F7F7Fu) >> 7) & 0x0101010101010101u);
}

// Each slot is one little-endian word store: bits 0-31 of the round key in
// bytes 0-3, bits 32-47 in bytes 4-5, zero in bytes 6-7.
template <std::size_t... R>
static inline void fill_schedule(uint64_t cc, uint64_t dd, des_key_schedule schedule, std::index_sequence<R...>)
{
    (store_le64(schedule[R]._, round_key(cc, dd, rotations[R])), ...);
}

// C0 and D0 (bits 0-27 and 32-59) from the bit array, a byte of the key at a
// time.
template <std::size_t... I>
static inline uint64_t pc1_of(const char *Key, std::index_sequence<I...>)
{
    return (pc1_lookup[I][gather_byte(Key + 8 * I) >> 1] | ...);
}

// The slots hold exactly what key_perm says (the lookups are tied to it bit
// for bit at compile time above), but are built as the standard builds them:
// PC-1 once, eight byte lookups, then for each round the rotated C and D
// through PC-2 in eight 7-bit lookups, instead of 48 single-bit steps.
/* see des_internal.h */
void make_key_sched(const char *Key, des_key_schedule Schedule)
{
    uint64_t cd = pc1_of(Key, std::make_index_sequence<8>{});
    uint64_t c = cd & mask28, d = (cd >> 32) & mask28;
    fill_schedule(c | c << 28, d | d << 28, Schedule, std::make_index_sequence<16>{});
}

// k_char holds the key in the clear, a bit a byte: once the schedule is made
// (or the key refused as weak) it has served, and nothing may find the key
// there afterwards.
static void wipe_k_char() { krb_wipe(k_char, sizeof k_char); }

template <std::size_t... I>
static inline void spread_key(const des_cblock k, std::index_sequence<I...>)
{
    (spread_byte(k[I], k_char + 8 * I), ...);
}

/* see des.h */
int des_key_sched(const des_cblock k, des_key_schedule schedule)
{
    if (!des_check_key_parity(k))
        return -1;
    spread_key(k, std::make_index_sequence<8>{});
    if (des_is_weak_key(k)) {
        wipe_k_char();
        return -2;
    }
    make_key_sched(k_char, schedule);
    wipe_k_char();
    return 0;
}

}  // namespace k4

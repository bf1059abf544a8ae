// The cipher's three fixed bit permutations, IP, FP and P, as straight-line
// test-and-set code built at compile time from the standard's tables: every
// output bit tests one input bit, and the steps that move their bit by the
// same rotation are merged into one rotate and one mask. Holds no state;
// used by des.cpp and by the DES tests.
#ifndef K4_DES_PERM_H
#define K4_DES_PERM_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "des/des_internal.h"

namespace k4 {

// A permutation of the bits of a W-bit word: bit i of the output is bit
// src[i] of the input (both counted from the least significant bit).
template <std::size_t W>
using bit_sources = std::array<int, W>;

template <typename Word>
struct perm_step {
    int rot;     // left rotation that brings the tested bits into place
    Word mask;   // the output bits that this rotation sets
};

template <typename Word, std::size_t W>
constexpr std::size_t count_rotations(const bit_sources<W> &src)
{
    std::array<bool, W> seen{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < W; i++) {
        std::size_t d = (i + W - static_cast<std::size_t>(src[i])) % W;
        if (!seen[d]) {
            seen[d] = true;
            n++;
        }
    }
    return n;
}

template <typename Word, std::size_t N, std::size_t W>
constexpr std::array<perm_step<Word>, N> merge_steps(const bit_sources<W> &src)
{
    std::array<perm_step<Word>, N> steps{};
    std::array<int, W> slot{};
    slot.fill(-1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < W; i++) {
        std::size_t d = (i + W - static_cast<std::size_t>(src[i])) % W;
        if (slot[d] < 0) {
            slot[d] = static_cast<int>(n);
            steps[n].rot = static_cast<int>(d);
            n++;
        }
        steps[static_cast<std::size_t>(slot[d])].mask |= Word{1} << i;
    }
    return steps;
}

// Every source bit must be used once, or the table is not a permutation.
template <std::size_t W>
constexpr bool is_permutation(const bit_sources<W> &src)
{
    std::array<bool, W> used{};
    for (int s : src) {
        if (s < 0 || s >= static_cast<int>(W) || used[static_cast<std::size_t>(s)])
            return false;
        used[static_cast<std::size_t>(s)] = true;
    }
    return true;
}

template <typename Word, const auto &Steps, std::size_t... I>
constexpr Word apply_steps(Word x, std::index_sequence<I...>)
{
    return ((std::rotl(x, Steps[I].rot) & Steps[I].mask) | ...);
}

// ---- The three permutations ------------------------------------------------

// IP: the input is the block as one little-endian 64-bit word (L in the low
// half), the output the internal halves, new L low and new R high.
constexpr bit_sources<64> make_ip_sources()
{
    bit_sources<64> s{};
    for (int i = 0; i < 64; i++)
        s[static_cast<std::size_t>(i)] = le_pos(ip[static_cast<std::size_t>(i)]);
    return s;
}

// FP, the inverse of IP: the input is the preoutput R16 L16 (R16 low), the
// output the block as one little-endian 64-bit word.
constexpr bit_sources<64> make_fp_sources()
{
    bit_sources<64> inv{};  // inv[n-1]: where IP put input bit n
    for (int i = 0; i < 64; i++)
        inv[static_cast<std::size_t>(ip[static_cast<std::size_t>(i)] - 1)] = i;
    bit_sources<64> s{};
    for (int q = 0; q < 64; q++)
        s[static_cast<std::size_t>(q)] = inv[static_cast<std::size_t>(le_pos(q + 1))];
    return s;
}

// P: sbox_out to f, both in internal order.
constexpr bit_sources<32> make_p_sources()
{
    bit_sources<32> s{};
    for (int i = 0; i < 32; i++)
        s[static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(i)] - 1;
    return s;
}

inline constexpr bit_sources<64> ip_sources = make_ip_sources();
inline constexpr bit_sources<64> fp_sources = make_fp_sources();
inline constexpr bit_sources<32> p_sources = make_p_sources();
static_assert(is_permutation(ip_sources) && is_permutation(fp_sources) && is_permutation(p_sources));

inline constexpr auto ip_steps =
    merge_steps<uint64_t, count_rotations<uint64_t>(ip_sources)>(ip_sources);
inline constexpr auto fp_steps =
    merge_steps<uint64_t, count_rotations<uint64_t>(fp_sources)>(fp_sources);
inline constexpr auto p_steps =
    merge_steps<uint32_t, count_rotations<uint32_t>(p_sources)>(p_sources);

constexpr uint64_t do_ip(uint64_t block)
{
    return apply_steps<uint64_t, ip_steps>(block, std::make_index_sequence<ip_steps.size()>{});
}
constexpr uint64_t do_fp(uint64_t preoutput)
{
    return apply_steps<uint64_t, fp_steps>(preoutput, std::make_index_sequence<fp_steps.size()>{});
}
constexpr uint32_t do_p(uint32_t s)
{
    return apply_steps<uint32_t, p_steps>(s, std::make_index_sequence<p_steps.size()>{});
}

}  // namespace k4

#endif

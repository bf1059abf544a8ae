// The cipher's three fixed bit permutations, IP, FP and P, as straight-line
// code built at compile time from the standard's tables, with no loop and no
// table at run time. Holds no state; used by des.cpp and by the DES tests.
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
    int rot;    // left rotation that brings the tested bits into place
    Word mask;  // the output bits that this rotation sets
};

// How many different rotations the bits of the permutation need.
template <std::size_t W>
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

// The test-and-set steps of the permutation, one per output bit, merged by
// rotation: all the bits that one rotation brings into place share one mask.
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

// The merged steps as one straight-line expression.
template <typename Word, const auto &Steps, std::size_t... I>
constexpr Word apply_steps(Word x, std::index_sequence<I...>)
{
    return ((std::rotl(x, Steps[I].rot) & Steps[I].mask) | ...);
}

// ---- P: merged test-and-set steps ---------------------------------------------
//
// P's 32 single-bit steps need only 19 different rotations, so it is 19
// rotate-and-mask steps, spelled out here rather than left to the compiler
// to find (not every compiler merges them).

// P: sbox_out to f, both in internal order.
constexpr bit_sources<32> make_p_sources()
{
    bit_sources<32> s{};
    for (int i = 0; i < 32; i++)
        s[static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(i)] - 1;
    return s;
}
inline constexpr bit_sources<32> p_sources = make_p_sources();
static_assert(is_permutation(p_sources));
static_assert(count_rotations(p_sources) == 19);

inline constexpr auto p_steps = merge_steps<uint32_t, count_rotations(p_sources)>(p_sources);

constexpr uint32_t do_p(uint32_t s)
{
    return apply_steps<uint32_t, p_steps>(s, std::make_index_sequence<p_steps.size()>{});
}

// ---- IP and FP: exchanges of bit pairs ----------------------------------------
//
// Number a bit of the little-endian 64-bit block by its position q = p5..p0
// (byte p5p4p3, bit p2p1p0 within it). IP sends the bit at q to the internal
// position (p0, !p2, !p1, !p5, !p4, !p3): it only permutes and complements
// the six bits of the position. So instead of 64 single-bit steps (51
// different rotations, no two of them sharing a mask) it is done as five
// exchanges, each trading the bits of 32 pairs at one distance in one masked
// test-and-set step, then a swap of the halves. FP runs the same in reverse.

// One exchange: the position bits j < k trade values (pj, pk) -> (pk, pj), or
// for `anti` trade complemented values (pj, pk) -> (!pk, !pj).
struct exchange {
    int j, k;
    bool anti;
};

// The distance between the two bits of each pair.
constexpr int exchange_distance(exchange x) { return x.anti ? (1 << x.j) + (1 << x.k) : (1 << x.k) - (1 << x.j); }

// The lower bit of every pair that moves.
constexpr uint64_t exchange_mask(exchange x)
{
    uint64_t m = 0;
    for (int q = 0; q < 64; q++) {
        int bj = (q >> x.j) & 1, bk = (q >> x.k) & 1;
        if (x.anti ? (bj == 0 && bk == 0) : (bj == 1 && bk == 0))
            m |= uint64_t{1} << q;
    }
    return m;
}

// (p5..p0) -> (!p2, p4, p3, !p5, p1, p0) -> (!p2, !p1, p3, !p5, !p4, p0)
// -> (!p2, !p1, !p0, !p5, !p4, !p3) -> (!p2, !p0, !p1, ...) -> (!p0, !p2, !p1, ...),
// and the half swap complements bit 5.
// The formatter leaves this table alone: the five exchanges on one row.
// clang-format off
inline constexpr std::array<exchange, 5> ip_exchanges = {{
    {2, 5, true}, {1, 4, true}, {0, 3, true}, {3, 4, false}, {4, 5, false},
}};
// clang-format on

template <int D, uint64_t M>
constexpr uint64_t exchange_bits(uint64_t x)
{
    uint64_t t = ((x >> D) ^ x) & M;
    return x ^ t ^ (t << D);
}

template <std::size_t... I>
constexpr uint64_t ip_network(uint64_t x, std::index_sequence<I...>)
{
    ((x = exchange_bits<exchange_distance(ip_exchanges[I]), exchange_mask(ip_exchanges[I])>(x)), ...);
    return std::rotl(x, 32);
}

template <std::size_t... I>
constexpr uint64_t fp_network(uint64_t x, std::index_sequence<I...>)
{
    constexpr std::size_t last = ip_exchanges.size() - 1;
    x = std::rotl(x, 32);
    ((x = exchange_bits<exchange_distance(ip_exchanges[last - I]), exchange_mask(ip_exchanges[last - I])>(x)), ...);
    return x;
}

// IP: the input is the block as one little-endian 64-bit word (L in the low
// half), the output the internal halves, new L low and new R high.
constexpr uint64_t do_ip(uint64_t block) { return ip_network(block, std::make_index_sequence<ip_exchanges.size()>{}); }

// FP, the inverse of IP: the input is the preoutput R16 L16 (R16 low), the
// output the block as one little-endian 64-bit word.
constexpr uint64_t do_fp(uint64_t preoutput)
{
    return fp_network(preoutput, std::make_index_sequence<ip_exchanges.size()>{});
}

// The network is IP as the standard's table gives it, bit for bit.
constexpr bool ip_network_matches_table()
{
    for (int i = 0; i < 64; i++) {
        int from = le_pos(ip[static_cast<std::size_t>(i)]);
        if (do_ip(uint64_t{1} << from) != uint64_t{1} << i)
            return false;
        if (do_fp(uint64_t{1} << i) != uint64_t{1} << from)
            return false;
    }
    return true;
}
static_assert(ip_network_matches_table());

}  // namespace k4

#endif

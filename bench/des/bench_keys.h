// Keys for the DES benchmark and the instruction counter: random, of odd
// parity and not weak, so both libraries' key schedules accept every one.
#ifndef K4_BENCH_DES_KEYS_H
#define K4_BENCH_DES_KEYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "des/des.h"

using bench_key = std::array<unsigned char, 8>;

inline std::vector<bench_key> bench_keys(std::size_t n, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::vector<bench_key> keys(n);
    for (auto &key : keys) {
        do {
            uint64_t v = gen();
            for (std::size_t i = 0; i < 8; i++)
                key[i] = static_cast<unsigned char>(v >> (8 * i));
            k4::des_fixup_key_parity(key.data());
        } while (k4::des_is_weak_key(key.data()));
    }
    return keys;
}

#endif

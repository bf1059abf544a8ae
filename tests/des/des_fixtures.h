// Shared pieces of the DES tests: the known-answer files of tests/data/des,
// hex, keys as k_char bit arrays and a random source with a fixed
// seed. Needs nothing but the DES library (and the library's header-only
// hex digits), so the tests that use it run where OpenSSL does not (the
// big-endian cross build).
#ifndef K4_TESTS_DES_FIXTURES_H
#define K4_TESTS_DES_FIXTURES_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_internal.h"
#include "kerberos/hex.h"

namespace des_test {

using bytes = std::vector<unsigned char>;
using block = std::array<unsigned char, 8>;

inline bytes from_hex(const std::string &hex)
{
    bytes out(hex.size() / 2);
    if (!k4::hex_bytes(hex.data(), out.size(), out.data()))
        throw std::invalid_argument("not hex digits: " + hex);
    return out;
}

inline block to_block(const bytes &b)
{
    block out{};
    for (std::size_t i = 0; i < 8 && i < b.size(); i++)
        out[i] = b[i];
    return out;
}

// One data line: its fields and where it stands, for failure messages.
struct kat_line {
    std::string where;
    std::vector<std::string> fields;
};

// The case lines of a known-answer file (comments and blank lines dropped).
inline std::vector<kat_line> read_kat(const std::string &name)
{
    std::string path = std::string(K4_DES_DATA_DIR) + "/" + name;
    std::ifstream in(path);
    std::vector<kat_line> lines;
    std::string text;
    for (int n = 1; std::getline(in, text); n++) {
        if (text.empty() || text[0] == '#')
            continue;
        kat_line line{name + ":" + std::to_string(n), {}};
        std::istringstream words(text);
        for (std::string w; words >> w;)
            line.fields.push_back(w);
        lines.push_back(line);
    }
    return lines;
}

// The key as des_key_sched spreads it: entry 8i+j is bit j of byte i.
inline std::array<char, 64> key_bits(const unsigned char *key)
{
    std::array<char, 64> bits{};
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            bits[static_cast<std::size_t>(8 * i + j)] = static_cast<char>((key[i] >> j) & 1);
    return bits;
}

// A schedule built without the parity and weak-key tests.
struct unchecked_schedule {
    k4::des_key_schedule ks;
    explicit unchecked_schedule(const unsigned char *key)
    {
        auto bits = key_bits(key);
        k4::make_key_sched(bits.data(), ks);
    }
};

inline block ecb(const block &in, const k4::des_key_schedule ks, int encrypt)
{
    block out{};
    k4::des_ecb_encrypt(in.data(), out.data(), ks, encrypt);
    return out;
}

// Random data from a fixed seed, so a failure can be replayed.
struct random_source {
    std::mt19937_64 gen{0x4b344445535445ull};
    block next_block()
    {
        uint64_t v = gen();
        block b;
        for (int i = 0; i < 8; i++)
            b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    }
    // A key that des_key_sched accepts: odd parity, not weak.
    block next_key()
    {
        for (;;) {
            block k = next_block();
            k4::des_fixup_key_parity(k.data());
            if (!k4::des_is_weak_key(k.data()))
                return k;
        }
    }
    // A fresh key that des_key_sched accepts, scheduled into ks.
    block next_scheduled(k4::des_key_schedule ks)
    {
        block k = next_key();
        EXPECT_EQ(k4::des_key_sched(k.data(), ks), 0);
        return k;
    }
    bytes next_bytes(std::size_t n)
    {
        bytes b(n);
        for (auto &c : b)
            c = static_cast<unsigned char>(gen());
        return b;
    }
};

}  // namespace des_test

#endif

// The password-to-key function of the initial ticket exchange (the DES
// string-to-key of the RFC 3961 family, salt appended by the caller, empty
// for this protocol). The folding is a template over two primitives the
// caller brings, so the library (its own DES, string_to_key.cpp, which
// tktmgr login calls) and the test peers (OpenSSL's DES, which they keep)
// share one folding. Owns no state; prints nothing.
#ifndef K4_KERBEROS_STRING_TO_KEY_H
#define K4_KERBEROS_STRING_TO_KEY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wipe/wipe.h"

namespace k4 {

using key_block = std::array<unsigned char, 8>;

// Every step's result, so a test can tell which one went wrong.
struct string_to_key_steps {
    key_block fanfold;       // the folded 56 bits, 7 in the top of each byte, low bit 0
    key_block intermediate;  // fanfold with odd parity and the weak-key correction
    key_block key;           // the result
};

// Gives each byte odd parity in its low bit.
constexpr void odd_parity(key_block &k)
{
    for (auto &b : k) {
        unsigned ones = 0;
        for (int i = 1; i < 8; i++)
            ones += (b >> i) & 1u;
        b = static_cast<unsigned char>((b & 0xfeu) | ((ones & 1u) ? 0u : 1u));
    }
}

// A weak or semi-weak key is moved off the list by flipping the top nibble of
// its last byte; that changes four bits, so the parity stays odd.
template <typename IsWeak>
void weak_key_correction(key_block &k, IsWeak &&is_weak)
{
    if (is_weak(k))
        k[7] ^= 0xf0;
}

// cbc_checksum(const unsigned char *data, std::size_t len, const key_block &key,
//              key_block &out): the last block of the DES CBC encipherment of
//              len bytes (a multiple of 8, at least 8) under key, the key
//              itself as initial vector.
// is_weak(const key_block &key) -> bool: one of the 16 weak or semi-weak keys.
// Every step lands in *s, so that no copy of a key is left in a temporary;
// the working copy of the text is wiped before it is freed.
template <typename CbcChecksum, typename IsWeak>
void string_to_key_detail(const unsigned char *text, std::size_t len, CbcChecksum &&cbc_checksum, IsWeak &&is_weak,
                          string_to_key_steps *s)
{
    // The empty text has no block to fold or checksum; it counts as one zero
    // block. The padded copy is allocated once at its full size: a buffer
    // that grew would free its first part, a part of the password, unwiped.
    const std::size_t padded = len == 0 ? 8 : len + (8 - len % 8) % 8;
    std::vector<unsigned char> data(padded, 0);
    for (std::size_t i = 0; i < len && i < padded; i++)
        data[i] = text[i];

    constexpr uint64_t mask56 = (uint64_t{1} << 56) - 1;
    uint64_t folded = 0, bits = 0;
    for (std::size_t blk = 0; blk < padded / 8; blk++) {
        bits = 0;
        for (std::size_t i = 0; i < 8; i++)
            bits = (bits << 7) | (data[blk * 8 + i] & 0x7fu);
        if (blk % 2 == 1) {
            uint64_t forward = bits;
            bits = 0;
            for (int i = 0; i < 56; i++)
                bits |= ((forward >> i) & 1u) << (55 - i);
            krb_wipe(&forward, sizeof forward);
        }
        folded ^= bits & mask56;
    }

    *s = string_to_key_steps{};
    for (int i = 0; i < 8; i++)
        s->fanfold[i] = static_cast<unsigned char>(((folded >> (7 * (7 - i))) & 0x7fu) << 1);
    krb_wipe(&folded, sizeof folded);
    krb_wipe(&bits, sizeof bits);

    s->intermediate = s->fanfold;
    odd_parity(s->intermediate);
    weak_key_correction(s->intermediate, is_weak);

    cbc_checksum(data.data(), data.size(), s->intermediate, s->key);
    odd_parity(s->key);
    weak_key_correction(s->key, is_weak);

    // The padded copy is the password; it does not outlive the call.
    krb_wipe(data.data(), data.size());
}

// The key of the len bytes at text (salt, if any, already appended), step
// by step, on the library's DES. Returns false, with *out all zero, when
// the DES library refuses a key on the way (it never should: the folding
// gives odd parity and avoids weak keys). Wipes its key schedule and
// working blocks before it returns.
[[nodiscard]] bool des_string_to_key_steps(const unsigned char *text, std::size_t len, string_to_key_steps *out);

// The key alone; the intermediate steps are wiped.
[[nodiscard]] bool des_string_to_key(const unsigned char *text, std::size_t len, key_block *key);

}  // namespace k4

#endif

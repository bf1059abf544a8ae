// The peers' DES, on the host's OpenSSL libcrypto: key schedules, PCBC with
// the key as initial vector over zero-filled text, the CBC checksum of the
// password-to-key function, weak keys and fresh session keys. The only file
// of the tools that includes OpenSSL's DES header. Used by k4kdc, quendeld
// and the peers' tests; never by the system itself, which has its own DES.
#ifndef K4_TOOLS_COMMON_OSSL_DES_H
#define K4_TOOLS_COMMON_OSSL_DES_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "kerberos/string_to_key.h"
#include "tools/common/hex_key.h"

namespace peers {

// Zero-fills `text` to a multiple of 8 bytes (none added when it already is;
// an empty text stays empty) and enciphers it in place, PCBC, `key` as the
// initial vector.
void ossl_seal(std::vector<unsigned char> &text, const key_block &key);
// Deciphers `len` bytes at `buf` in place; len must be a multiple of 8.
void ossl_open(unsigned char *buf, std::size_t len, const key_block &key);
// The last block of the CBC encipherment of len bytes (a multiple of 8), the
// key as initial vector.
void ossl_cbc_checksum(const unsigned char *data, std::size_t len, const key_block &key, key_block &out);
bool ossl_is_weak(const key_block &key);
// A fresh key from the random source: odd parity, never weak or semi-weak.
// 0, or -1 when the random source fails (out then all zero).
[[nodiscard]] int ossl_random_key(key_block &out);
// The key of a password (empty salt).
key_block ossl_string_to_key(std::string_view password);

}  // namespace peers

#endif

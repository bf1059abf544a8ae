// A DES key as the key file writes it, 16 hexadecimal digits, and a whole
// line of the key file. Header-only and free of the peers' cipher, so the
// test harness, which is also built where there is no OpenSSL, reads and
// writes keys as the peers do. Used by the key file (keydb.h) and the tests'
// sites.
#ifndef K4_TOOLS_COMMON_HEX_KEY_H
#define K4_TOOLS_COMMON_HEX_KEY_H

#include <string>
#include <string_view>

#include "kerberos/hex.h"
#include "kerberos/string_to_key.h"

namespace peers {

// The peers' name for a DES key: the library's record, which its
// password-to-key folding fills.
using key_block = k4::key_block;

// 16 hex digits into a key: 0, or -1 with *out unchanged.
[[nodiscard]] constexpr int parse_hex_key(std::string_view hex, key_block *out)
{
    if (hex.size() != 16)
        return -1;
    key_block k{};
    if (!k4::hex_bytes(hex.data(), k.size(), k.data()))
        return -1;
    *out = k;
    return 0;
}

// The key as 16 lower-case hex digits.
inline std::string hex_key(const key_block &key)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : key) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// One line of the key file, `NAME INSTANCE REALM KVNO HEXKEY` and its line
// end, `-` standing for an empty instance.
inline std::string key_file_line(std::string_view name, std::string_view instance, std::string_view realm,
                                 unsigned kvno, const key_block &key)
{
    std::string line(name);
    line += ' ';
    line += instance.empty() ? std::string_view("-") : instance;
    line += ' ';
    line += realm;
    return line + " " + std::to_string(kvno) + " " + hex_key(key) + "\n";
}

}  // namespace peers

#endif

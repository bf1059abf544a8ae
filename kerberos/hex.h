// Hexadecimal digits, as a key file writes a DES key (two digits a byte,
// either case): the one decoder of the library's key-file reader, the
// peers' key files and the tests' fixtures. Header-only and constexpr, so
// the peers' header-only key code needs no library to link.
#ifndef K4_KERBEROS_HEX_H
#define K4_KERBEROS_HEX_H

#include <cstddef>

namespace k4 {

// The value of one hex digit (either case), or -1.
constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The 2 * n digits at hex into the n bytes at out: true, or false when one
// is not a hex digit (out is then partly written).
constexpr bool hex_bytes(const char *hex, std::size_t n, unsigned char *out)
{
    for (std::size_t i = 0; i < n; i++) {
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace k4

#endif

// The KDC messages as hand-made bytes, in either byte order, written out
// field by field from literals rather than by any codec: what both the
// client's codec (kerberos/kdc_msg, tests/messages/kdc_msg_test.cpp) and the
// peers' (tests/peers/kdc_layout_test.cpp) are held to, so a field moved on
// one side only fails, though each side would still agree with itself.
// Free of GoogleTest and of the peers.
#ifndef K4_TESTS_MESSAGES_KDC_LAYOUT_H
#define K4_TESTS_MESSAGES_KDC_LAYOUT_H

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kerberos/krb.h"

namespace kdc_layout {

using bytes = std::vector<unsigned char>;

// The bytes of an integer in the order `little`, from a big-endian literal.
inline bytes u32(int little, uint32_t v)
{
    bytes b = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
               static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return little ? bytes(b.rbegin(), b.rend()) : b;
}

inline bytes u16(int little, uint16_t v)
{
    bytes b = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return little ? bytes(b.rbegin(), b.rend()) : b;
}

inline bytes text(const std::string &s)
{
    bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

inline bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline k4::KTEXT_ST record(const bytes &b)
{
    k4::KTEXT_ST t{};
    if (!b.empty())
        std::memcpy(t.dat, b.data(), b.size());
    t.length = static_cast<int16_t>(b.size());
    return t;
}

inline bytes of(const k4::KTEXT_ST &t) { return bytes(t.dat, t.dat + t.length); }

constexpr uint32_t REQ_TIME = 0x01020304;
constexpr uint32_t EXPIRY = 0x7fe81780;
inline const bytes CIPHER(16, 0xc5);

// version 4, type 4 | order; joe, "", R; the request's time; one ticket;
// the expiry; key version 7; the part's length; the part.
inline bytes kdc_reply_bytes(int little)
{
    return cat({{4, static_cast<unsigned char>(4 | little)},
                text("joe"),
                text(""),
                text("R"),
                u32(little, REQ_TIME),
                {1},
                u32(little, EXPIRY),
                {7},
                u16(little, 16),
                CIPHER});
}

// version 4, type 10 | order; the names; the time; code 8; its text.
inline bytes error_bytes(int little)
{
    return cat({{4, static_cast<unsigned char>(10 | little)},
                text("joe"),
                text(""),
                text("R"),
                u32(little, REQ_TIME),
                u32(little, 8),
                text("no such principal")});
}

// version 4, type 2 | order; joe.adm@R; the time; 96; krbtgt.R.
inline bytes as_request_bytes(int little)
{
    return cat({{4, static_cast<unsigned char>(2 | little)},
                text("joe"),
                text("adm"),
                text("R"),
                u32(little, REQ_TIME),
                {96},
                text("krbtgt"),
                text("R")});
}

inline constexpr std::array<unsigned char, 8> SESSION = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
inline constexpr std::array<unsigned char, 8> SEAL = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
inline const bytes TICKET = {0xde, 0xad, 0xbe, 0xef};

// The session key; quendel, host, R; lifetime 96, key version 3; the
// ticket's length and bytes; the KDC's time.
inline bytes reply_part_bytes(int little)
{
    return cat({bytes(SESSION.begin(), SESSION.end()),
                text("quendel"),
                text("host"),
                text("R"),
                {96, 3, 4},
                TICKET,
                u32(little, REQ_TIME)});
}

// The ticket-granting request's fields after its application request: four
// zero bytes of time, the lifetime, the service and its instance.
inline bytes tgs_fields_bytes(int little) { return cat({u32(little, 0), {96}, text("quendel"), text("host")}); }

}  // namespace kdc_layout

#endif

// The application request as the server reads it, and the two sealed parts
// it carries, as plain records, each with its builder and its parser side by
// side, fields in wire order: the request around them, the ticket (sealed by
// the KDC in the service's key) and the authenticator (sealed by the client
// in the session key). The parsers take exactly the bytes given: a field
// cut short, a text over 39 characters, or anything after the last field
// but the zero bytes that fill a sealed part to its last block, refuses.
// Everything is read through the bounded reader. Keeps no state and
// ciphers nothing. Used by krb_rd_req; the builders serve the tests and the
// fuzz target (the client builds its request in krb_mk_req).
#ifndef K4_KERBEROS_AP_MSG_H
#define K4_KERBEROS_AP_MSG_H

#include <cstddef>
#include <cstdint>

#include "kerberos/krb.h"

namespace k4 {

// The request: version, type, key version, the service's realm, the two
// length bytes, then the ticket and the authenticator (pointing into the
// parsed bytes).
struct ap_request_fields {
    int little;  // bit 0 of the type byte: the sender's order
    uint8_t kvno;
    const char *realm;
    const unsigned char *ticket;
    std::size_t ticket_len;
    const unsigned char *authent;
    std::size_t authent_len;
};
// Into pkt, its length set, with the type byte's order bit from `little`;
// 0, or KFAILURE when it does not fit or a part exceeds 255 bytes.
[[nodiscard]] int ap_build_request(const ap_request_fields *m, KTEXT pkt);
// Exactly the n bytes at p. 0; RD_AP_UNDEC for fewer than 2 bytes, a field
// cut short, a realm over 39 characters or bytes after the authenticator;
// RD_AP_VERSION; RD_AP_MSG_TYPE.
[[nodiscard]] int ap_parse_request(const unsigned char *p, std::size_t n, ap_request_fields *m);

// The ticket before sealing.
struct ap_ticket_fields {
    int little;  // bit 0 of the flags byte: the order of the issue time
    char pname[ANAME_SZ];
    char pinst[INST_SZ];
    char prealm[REALM_SZ];
    unsigned char address[4];
    des_cblock session;
    uint8_t life;
    uint32_t issue;
    char service[ANAME_SZ];
    char sinstance[INST_SZ];
};
// Zero-filled to a multiple of 8 into out; 0 or KFAILURE.
[[nodiscard]] int ap_build_ticket(const ap_ticket_fields *m, KTEXT out);
// The n deciphered bytes at p: 0, or RD_AP_UNDEC.
[[nodiscard]] int ap_parse_ticket(const unsigned char *p, std::size_t n, ap_ticket_fields *m);

// The authenticator before sealing; its integers in the request's order.
struct ap_authent_fields {
    char pname[ANAME_SZ];
    char pinst[INST_SZ];
    char prealm[REALM_SZ];
    uint32_t checksum;
    uint8_t usec;
    uint32_t time;
};
// Zero-filled to a multiple of 8 into out; 0 or KFAILURE.
[[nodiscard]] int ap_build_authent(const ap_authent_fields *m, int little, KTEXT out);
// The n deciphered bytes at p: 0, or RD_AP_UNDEC.
[[nodiscard]] int ap_parse_authent(const unsigned char *p, std::size_t n, int little, ap_authent_fields *m);

}  // namespace k4

#endif

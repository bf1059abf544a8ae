// The messages the client exchanges with a KDC, as plain records, each with
// its builder and its parser side by side, fields in wire order: the initial
// ticket request, the ticket-granting request's fields after its application
// request, the head every reply starts with, the KDC reply, its sealed part
// and the error reply. Everything is read through the bounded reader, in the
// byte order the message's type byte marks; requests are written in this
// host's order, replies in the order their head names. Keeps no state,
// ciphers nothing and sends nothing. Used by the reply reader (kdc_read.h),
// pkt_clen and pkt_cipher, get_ad_tkt (its request's fields) and tktmgr login
// (its request); the builders of what only a KDC sends serve the tests.
//
// A reply's texts are stepped over whatever their length (the service-ticket
// request does not examine them), so the head points at them in the reply.
#ifndef K4_KERBEROS_KDC_MSG_H
#define K4_KERBEROS_KDC_MSG_H

#include <cstddef>
#include <cstdint>

#include "kerberos/krb.h"

namespace k4 {

// What a record's length says was received; a length outside 0..MAX_KTXT_LEN
// counts as nothing.
std::size_t kdc_received(const KTEXT_ST *pkt);

// ------------------------------------------------------------ requests

// What both requests end with: the time, the lifetime asked for and the
// service the ticket is for.
struct kdc_ask {
    uint32_t time;                    // the client's clock; 0 in a ticket-granting request
    uint8_t lifetime;                 // in 5-minute units
    const char *service, *sinstance;  // "krbtgt" and the realm in an initial request
};

// The initial ticket request.
struct kdc_as_request {
    const char *name, *instance, *realm;  // the client
    kdc_ask ask;
};
// Into pkt, its length set; 0, or KFAILURE when it does not fit.
[[nodiscard]] int kdc_build_as_request(const kdc_as_request *m, KTEXT pkt);
// The texts point into the n bytes at p. 0; INTK_PROT for another version
// or type, or a message cut short.
[[nodiscard]] int kdc_parse_as_request(const unsigned char *p, std::size_t n, kdc_as_request *m);

// The ticket-granting request: an application request, then these fields.
// Appended to the application request in pkt, its length grown; 0, or
// KFAILURE when they do not fit.
[[nodiscard]] int kdc_add_tgs_fields(KTEXT pkt, const kdc_ask *f);
// The fields from offset `at` (the application request's end) of the n
// bytes at p, integers in order `little`; texts point into p. 0 or INTK_PROT.
[[nodiscard]] int kdc_parse_tgs_fields(const unsigned char *p, std::size_t n, std::size_t at, int little, kdc_ask *f);

// ------------------------------------------------------- the reply's head

// Version, type, the client's three names and the request's time: how both
// a KDC reply and an error reply begin.
struct kdc_reply_head {
    uint8_t version;
    uint8_t type;                         // bit 0 cleared
    int little;                           // bit 0 of the type byte: the sender's order
    const char *name, *instance, *realm;  // inside the reply, any length
    uint32_t time;
};
// The first two bytes alone: version, type and little, the rest of h
// cleared (version 0 when fewer came, so it never passes for the
// protocol's). What a reader goes by to pick the message's parser, which
// reads the whole head. 0; INTK_PROT when the reply is shorter than two
// bytes. A length outside 0..MAX_KTXT_LEN counts as 0.
[[nodiscard]] int kdc_reply_kind(const KTEXT_ST *pkt, kdc_reply_head *h);
// The offset of the first byte after the version, type and three texts
// (5 + A + B + C), or -1 when the texts run past the reply.
int kdc_reply_texts_end(const KTEXT_ST *pkt);

// ------------------------------------------------------------ KDC reply

struct kdc_ticket_reply {
    kdc_reply_head head;
    uint8_t ntickets;
    uint32_t expiry;              // the client principal's expiry date
    uint8_t kvno;                 // of the key that seals the cipher part
    uint16_t clen;                // the cipher part's length as the field says
    const unsigned char *cipher;  // its first byte, inside the reply
    std::size_t room;             // bytes of the reply from `cipher` on
};
// A reply whose cipher part is the clen bytes at `cipher`; 0 or KFAILURE.
[[nodiscard]] int kdc_build_reply(const kdc_ticket_reply *m, KTEXT pkt);
// 0; INTK_PROT for a head or fixed fields that run past the reply. The type
// is not checked (callers go by the head's first), nor is the cipher part
// bounded: clen may exceed room.
[[nodiscard]] int kdc_parse_reply(const KTEXT_ST *pkt, kdc_ticket_reply *m);

// The cipher part once deciphered.
struct kdc_reply_part {
    des_cblock session;  // the new ticket's session key
    char service[ANAME_SZ];
    char instance[INST_SZ];
    char realm[REALM_SZ];
    int lifetime;       // 0 to 255
    int kvno;           // 0 to 255
    KTEXT ticket;       // the caller's record, filled by the parser
    uint32_t kdc_time;  // the KDC's clock, seconds
};
// The part in order `little`, not zero-filled. 0; KFAILURE when the ticket
// is longer than its one-byte length can say (255; nothing is written) or
// the part does not fit.
[[nodiscard]] int kdc_build_reply_part(const kdc_reply_part *m, int little, KTEXT out);
// Exactly the n deciphered bytes at p, integers in order `little`. 0;
// INTK_ERR when a text exceeds 39 characters or a field runs past the end
// (what a part deciphered with another key gives).
[[nodiscard]] int kdc_parse_reply_part(const unsigned char *p, std::size_t n, int little, kdc_reply_part *m);

// ---------------------------------------------------------- error reply

struct kdc_error {
    kdc_reply_head head;
    uint32_t code;
    const char *text;  // inside the reply; null when no zero byte ends it
};
[[nodiscard]] int kdc_build_error(const kdc_error *m, KTEXT pkt);
// 0; INTK_PROT for a head or code that runs past the reply, or another type.
// The text is optional: a reply that ends after the code still gives it.
[[nodiscard]] int kdc_parse_error(const KTEXT_ST *pkt, kdc_error *m);

}  // namespace k4

#endif

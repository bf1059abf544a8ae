// The messages the peers read and write, as records, each with its builder
// and its parser side by side, fields in wire order: the initial ticket
// request, the ticket, the KDC reply and its sealed part, the error reply,
// the application request with its authenticator, the ticket-granting
// request, the private message, and the connection framing. Every byte from
// outside goes through the bounded reader; nothing here touches a socket.
// The client reads and writes the KDC messages with kerberos/kdc_msg; both
// are held to the same hand-made bytes (tests/messages/kdc_layout.h).
// Used by k4kdc, quendeld, their tests and the fuzz target.
#ifndef K4_TOOLS_COMMON_MESSAGES_H
#define K4_TOOLS_COMMON_MESSAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "tools/common/hex_key.h"

namespace peers {

using bytes = std::vector<unsigned char>;
using ip4 = std::array<unsigned char, 4>;  // an Internet address, network order

// Message types and error codes are krb.h's.
constexpr std::size_t TEXT_CAP = 40;       // a text of at most 39 characters and its zero byte
constexpr std::size_t MESSAGE_CAP = 1250;  // the largest message either side keeps
constexpr std::size_t TICKET_CAP = 255;    // one length byte carries a ticket
constexpr uint32_t FIVE_MINUTES = 300;     // the unit of a lifetime byte

// The host's byte-order flag: 1 when the least significant byte comes first.
int host_little();
// The text of an error code: its entry in the error table for 0 to 255,
// else the empty text.
std::string code_text(uint32_t code);
// A text from the network as a log shows it: every byte outside printable
// ASCII, and the backslash, as \xNN.
std::string printable(const std::string &s);
// A principal as logs show it, NAME[.INSTANCE]@REALM, every byte outside
// printable ASCII shown as \xNN (the names come from the network).
std::string principal_text(const std::string &name, const std::string &instance, const std::string &realm);

// Version byte, type proper and byte order of a message, or KDC_PKT_VER
// when it has fewer than 2 bytes.
struct message_head {
    uint8_t version;
    uint8_t type;  // bit 0 cleared
    int little;    // bit 0 of the type byte
};
[[nodiscard]] int read_head(const unsigned char *p, std::size_t n, message_head *out);

// ------------------------------------------------------ initial ticket request

struct as_request {
    int little;
    std::string name, instance, realm;
    uint32_t time;
    uint8_t lifetime;
    std::string service, sinstance;
};
[[nodiscard]] int build_as_request(const as_request &m, bytes *out);
// 0; KDC_PKT_VER for a wrong version or type, a message cut short or a text
// over 39 characters.
[[nodiscard]] int parse_as_request(const unsigned char *p, std::size_t n, as_request *out);

// ------------------------------------------------------------------- ticket

struct ticket_body {
    int little;  // bit 0 of the flags byte
    std::string name, instance, realm;
    ip4 address;
    key_block session;
    uint8_t lifetime;
    uint32_t issue;
    std::string service, sinstance;
};
// Sealed in the service's key; -1 when it would exceed 255 bytes.
[[nodiscard]] int seal_ticket(const ticket_body &t, const key_block &key, bytes *out);
// 0, or RD_AP_UNDEC when the length is not a whole number of blocks or
// the deciphered fields do not fit.
[[nodiscard]] int open_ticket(const unsigned char *p, std::size_t n, const key_block &key, ticket_body *out);

// --------------------------------------------------------------- KDC reply

// The sealed part, before encipherment.
struct reply_part {
    key_block session;
    std::string service, sinstance, srealm;
    uint8_t lifetime;
    uint8_t kvno;
    bytes ticket;
    uint32_t kdc_time;
};
// Zero-filled to a multiple of 8 and sealed in key.
[[nodiscard]] int seal_reply_part(const reply_part &r, int little, const key_block &key, bytes *out);
// Deciphers a copy; 0, or RD_AP_UNDEC when the fields run past it.
[[nodiscard]] int open_reply_part(const unsigned char *p, std::size_t n, int little, const key_block &key,
                                  reply_part *out);

struct kdc_reply {
    int little;
    std::string name, instance, realm;
    uint32_t time;
    uint8_t ntickets;
    uint32_t expiry;
    uint8_t kvno;
    bytes cipher;
    int32_t cipher_length_field = -1;  // -1: the true length
};
// -1 when it exceeds MESSAGE_CAP.
[[nodiscard]] int build_kdc_reply(const kdc_reply &m, bytes *out);
// 0; KDC_PKT_VER for a wrong version or type, a message cut short, or a
// cipher length running past the message.
[[nodiscard]] int parse_kdc_reply(const unsigned char *p, std::size_t n, kdc_reply *out);

// ------------------------------------------------------------- error reply

struct error_reply {
    int little;
    std::string name, instance, realm;
    uint32_t time;
    uint32_t code;
    std::string text;
};
[[nodiscard]] int build_error_reply(const error_reply &m, bytes *out);
[[nodiscard]] int parse_error_reply(const unsigned char *p, std::size_t n, error_reply *out);

// ----------------------------------------------------- application request

struct ap_request {
    int little;
    uint8_t kvno;
    std::string realm;
    bytes ticket;         // at most 255 bytes
    bytes authenticator;  // at most 255 bytes
};
[[nodiscard]] int build_ap_request(const ap_request &m, bytes *out);
// Reads the request at the front of p; *used receives its length. 0;
// RD_AP_VERSION, RD_AP_MSG_TYPE, or RD_AP_UNDEC when cut short.
[[nodiscard]] int parse_ap_request(const unsigned char *p, std::size_t n, ap_request *out, std::size_t *used);

struct authenticator {
    std::string name, instance, realm;
    uint32_t checksum;
    uint8_t usec;
    uint32_t time;
};
// In the byte order of the request that carries it, sealed in the session key.
[[nodiscard]] int seal_authenticator(const authenticator &a, int little, const key_block &key, bytes *out);
[[nodiscard]] int open_authenticator(const unsigned char *p, std::size_t n, int little, const key_block &key,
                                     authenticator *out);

// The application request for krbtgt, then these fields.
struct tgs_request {
    ap_request ap;
    uint32_t time;
    uint8_t lifetime;
    std::string service, sinstance;
};
[[nodiscard]] int build_tgs_request(const tgs_request &m, bytes *out);
// 0; the codes of parse_ap_request mapped to KDC_PKT_VER, or KDC_PKT_VER
// when the fields after the request are cut short or too long.
[[nodiscard]] int parse_tgs_request(const unsigned char *p, std::size_t n, tgs_request *out);

// --------------------------------------------------------- private message

struct priv_message {
    uint8_t version = 4;
    uint8_t type = k4::K4_MSG_PRIVATE;  // written ORed with the order bit
    int little = 0;
    bytes app_data;
    uint8_t usec = 0;
    ip4 address{};
    uint32_t time = 0;       // as on the wire: the direction sign already applied
    std::size_t pad_to = 0;  // 0: the natural length; else the total length wanted
};
// -1 when pad_to cannot hold the message or anything exceeds MESSAGE_CAP.
[[nodiscard]] int build_priv(const priv_message &m, const key_block &key, bytes *out);
// Deciphers a copy and makes the reader's length checks. 0; RD_AP_MODIFIED
// (short, lengths beyond the end), RD_AP_VERSION (not 4 or 3), RD_AP_MSG_TYPE.
[[nodiscard]] int parse_priv(const unsigned char *p, std::size_t n, const key_block &key, priv_message *out);

// An end of a connection, its address and port bytes as they stand.
struct endpoint {
    ip4 address;
    std::array<unsigned char, 2> port;
};
// The direction rule: the sender writes its time negated when its address,
// read least significant byte first as a signed number, is the smaller; on
// equal addresses the ports, read likewise unsigned, decide.
bool sender_time_negated(const endpoint &sender, const endpoint &receiver);

// ------------------------------------------------------ connection framing

constexpr std::size_t FRAMING_HEAD = 20;  // tag, version, length
// "AUTHV0.1", the version's first 8 bytes zero-filled, the length most
// significant byte first, the request.
bytes build_framing(const std::string &version, const bytes &request);
// The 20 bytes of the head: 0, or -1 when the tag is not "AUTHV0.1".
[[nodiscard]] int parse_framing_head(const unsigned char *p, std::string *version, int32_t *length);

}  // namespace peers

#endif

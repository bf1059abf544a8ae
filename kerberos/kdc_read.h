// The one reader of a KDC's answer to a ticket request: it parses the reply
// once (kdc_msg.h), bounds its enciphered part, deciphers it, checks the
// names and the KDC's clock, and says which check refused it. Two roads use
// it: get_ad_tkt's service-ticket request and tktmgr login's initial ticket
// request; what they do differently is their kdc_road, whose rules are
// written once in kdc_read.cpp. Each road words a refusal itself (a status
// code, or a message). Keeps no state; sends nothing and stores nothing.
#ifndef K4_KERBEROS_KDC_READ_H
#define K4_KERBEROS_KDC_READ_H

#include <cstdint>

#include "kerberos/kdc_msg.h"
#include "kerberos/krb.h"

namespace k4 {

// Which request the reply answers.
enum class kdc_road {
    initial,  // tktmgr login: an initial ticket request, sealed in the user's key
    service,  // get_ad_tkt: a ticket-granting request, sealed in the session key of the ticket-granting ticket
};

// What the reply must say.
struct kdc_expect {
    kdc_road road;
    const char *name, *instance, *realm;       // the client; the initial road's head must name it
    const char *service, *sinstance, *srealm;  // the ticket asked for; the deciphered part must name it
};

// What the reader concluded, in the order its checks run.
enum class kdc_verdict {
    ticket,           // a KDC reply that passed every check: its fields in part
    error_reply,      // an error reply: its code in code
    too_short,        // fewer than two bytes: no version and type
    bad_version,      // head.version is not the protocol's
    bad_type,         // head.type is neither a KDC reply nor an error reply
    bad_error_reply,  // an error reply cut short, or (initial road) with a name the store cannot take
    malformed,        // a KDC reply whose fields or enciphered part do not fit the datagram or the road's rules
    other_client,     // initial road: the head names another client (head)
    key_refused,      // the key schedule refused the key
    unreadable_part,  // the deciphered part: a text over 39 characters, or a field past its bytes
    other_service,    // the deciphered part names another service (part)
    other_ticket,     // the service asked for, but another instance or realm (part)
    no_ticket,        // initial road: the ticket is empty
    clock_skew,       // the KDC's clock is more than K4_CLOCK_SKEW seconds from ours (skew)
};

// What was read, as far as the checks got.
struct kdc_read {
    kdc_reply_head head;     // version and type once two bytes came; the rest with the body
    kdc_ticket_reply reply;  // a KDC reply's fixed fields and where its enciphered part lies
    uint32_t code;           // an error reply's code
    kdc_reply_part part;     // the deciphered fields; part.ticket is the caller's record
    bool clock_read;         // the time check ran: now holds the local clock
    timeval now;
    uint32_t skew;  // seconds between the KDC's clock and ours, over the full 32 bits
};

// Reads the reply in pkt (its length is what came; a length outside the
// record counts as nothing). key deciphers the enciphered part (and is its
// initial vector); clear is the working record it is deciphered in. Before
// the call r->part.ticket must point at the record for the new ticket.
// Whatever the verdict, key and clear are wiped before the return, and no
// key schedule is left behind; the new session key is in r->part, the
// caller's to wipe.
[[nodiscard]] kdc_verdict kdc_read_reply(const KTEXT_ST *pkt, const kdc_expect *x, unsigned char *key, KTEXT clear,
                                         kdc_read *r);

// The trace of the enciphered part's length: the service road's where it
// reads that length, and pkt_clen's.
void trace_clen(int clen);

}  // namespace k4

#endif

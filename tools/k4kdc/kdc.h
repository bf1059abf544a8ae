// The KDC's answer to one datagram: the initial ticket exchange and the
// ticket-granting exchange over a key database, several realms at once, and
// the misbehaviour switches that change what is sent. A pure function of its
// inputs (the clock and the source address are passed in; new keys come from
// the random source); no socket here. Called by the k4kdc main loop, the
// peers' tests and the fuzz target.
#ifndef K4_TOOLS_K4KDC_KDC_H
#define K4_TOOLS_K4KDC_KDC_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/common/keydb.h"
#include "tools/common/messages.h"

namespace k4kdc {

// Written into every reply as the principal's expiry: 2038-01-01 00:00:00 UTC.
constexpr uint32_t KDC_PRINCIPAL_EXPIRY = 2145916800u;
// The padded size of an oversized reply, past the client's 1250 bytes.
constexpr std::size_t KDC_OVERSIZE = 1400;

struct kdc_switches {
    bool other_order = false;        // write in the byte order opposite to the host's
    long long error_code = -1;       // >= 0: every answer is an error reply with this code
    bool wrong_key = false;          // seal the reply's cipher part with a random key
    long long truncate = -1;         // >= 0: send only this many bytes
    bool cipher_overrun = false;     // the cipher length says 8 bytes more than follow
    bool oversize = false;           // pad the reply to KDC_OVERSIZE bytes
    long long reply_time_shift = 0;  // added to the KDC time sealed in the reply, nothing else
    std::string reply_instance;      // not empty: the service instance the reply names instead
};

// Answers the datagram `req` of n bytes from the address `from` at the KDC's
// time `now`. Always produces a reply (a KDC reply or an error reply) in
// *reply, and one log line (without the program's name or the sender) in
// *log. Returns the error code sent, 0 for a ticket.
int kdc_answer(const peers::key_db &db, const unsigned char *req, std::size_t n, const peers::ip4 &from, uint32_t now,
               const kdc_switches &sw, peers::bytes *reply, std::string *log);

}  // namespace k4kdc

#endif

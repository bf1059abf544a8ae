// The quendel server's protocol: the checks on an application request made
// with its service key, the mutual answer (a private message carrying the
// checksum plus one), the reply text, and the misbehaviour switches that
// change them. A pure function of its inputs (clock and addresses passed in);
// no socket here. Called by the quendeld main loop and the peers' tests.
#ifndef K4_TOOLS_QUENDELD_SERVER_H
#define K4_TOOLS_QUENDELD_SERVER_H

#include <cstdint>
#include <string>

#include "tools/common/keydb.h"
#include "tools/common/messages.h"
#include "wipe/wipe.h"

namespace quendeld {

// The address a wrong-address answer names: 192.0.2.1, never a local one.
constexpr peers::ip4 WRONG_SENDER = {192, 0, 2, 1};
// The largest mutual answer a client accepts, and the reply a client reads.
constexpr long long PRIV_MAX = 1024;
constexpr std::size_t REPLY_MAX = 512;

struct server_switches {
    bool wrong_checksum = false;
    bool wrong_address = false;
    long long time_offset = 0;
    bool other_order = false;
    bool version3 = false;
    bool type14 = false;
    bool have_priv_length = false;
    long long priv_length = 0;
    bool no_answer = false;
    bool close_after_mutual = false;
    bool reply_512 = false;
    bool reply_with_nul = false;
    bool reply_bytewise = false;
};

// What a request that passed every check proves.
struct authenticated {
    std::string name, instance, realm;
    uint32_t checksum;
    peers::key_block session;
    ~authenticated() { k4::krb_wipe(session.data(), session.size()); }
};

// Checks the request of n bytes that came over a connection from `peer` at
// the server's time `now`, with the service's key entry. 0 with *out filled,
// or the code of the first check that failed: 39 version, 40 type, 6 key
// version, 31 ticket or authenticator unreadable, 35 ticket for another
// service, 36 names differ, 37 time, 38 address, 32 expired.
[[nodiscard]] int check_request(const peers::key_entry &service, const unsigned char *req, std::size_t n,
                                const peers::ip4 &peer, uint32_t now, authenticated *out);

// The bytes the server sends for mutual authentication: the 4-byte length,
// most significant first, then the private message from `self` to `peer`
// at the server's time now (seconds, microseconds). A --priv-length outside
// what a message can fill gives the length word alone. 0, or -1.
[[nodiscard]] int mutual_answer(const authenticated &a, const peers::endpoint &self, const peers::endpoint &peer,
                                uint32_t now, uint32_t usec, const server_switches &sw, peers::bytes *out);

// The one reply text: "Hello NAME[.INSTANCE]@REALM, you are authenticated."
// as the switches shape it.
peers::bytes reply_text(const authenticated &a, const server_switches &sw);

}  // namespace quendeld

#endif

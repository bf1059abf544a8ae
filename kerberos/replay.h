// The built-in replay cache behind krb_rd_req and the hook that can replace
// it (krb_set_replay_cache, krb_set_replay_cache_limit, server.h), and the
// digest every cache compares. Owns the built-in cache: a table of
// replay_table.h on the heap, grown by doubling up to its bound. One
// thread, as the rest of the library.
#ifndef K4_KERBEROS_REPLAY_H
#define K4_KERBEROS_REPLAY_H

#include <cstddef>
#include <cstdint>

#include "kerberos/server.h"

namespace k4 {

// The digest of replay_entry (server.h) of a client's authenticator: the
// names as the authenticator carries them (each read up to its zero byte,
// within its field of replay_entry) and its n sealed bytes at `sealed`.
void replay_digest(const char *pname, const char *pinst, const char *prealm, const unsigned char *sealed, std::size_t n,
                   unsigned char out[K4_REPLAY_DIGEST_LEN]);

// Asks the hook in place, or the built-in cache: 0 for a new entry (now
// remembered), RD_AP_REPEAT, K4_REPLAY_FULL, or the hook's own refusal.
[[nodiscard]] int replay_check(const replay_entry *entry, uint32_t now);

// The built-in cache's slots in use, expired or not, and its slots (for the tests).
std::size_t replay_cache_size();
std::size_t replay_cache_slots();

}  // namespace k4

#endif

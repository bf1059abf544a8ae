// The built-in replay cache behind krb_rd_req and the hook that can replace
// it (krb_set_replay_cache, server.h). Owns the cache: a ring of the last
// REPLAY_SLOTS accepted authenticators of this process, the oldest
// overwritten first; an entry more than the skew window away from the
// server's clock no longer counts and is dropped. One thread, as the rest of
// the library.
#ifndef K4_KERBEROS_REPLAY_H
#define K4_KERBEROS_REPLAY_H

#include <cstddef>
#include <cstdint>

#include "kerberos/server.h"

namespace k4 {

constexpr std::size_t REPLAY_SLOTS = 1024;

// Asks the hook in place, or the built-in cache: 0 for a new entry (now
// remembered), RD_AP_REPEAT, or the hook's own refusal.
[[nodiscard]] int replay_check(const replay_entry *entry, uint32_t now);

// The built-in cache's entries in use (for the tests).
std::size_t replay_cache_size();

}  // namespace k4

#endif

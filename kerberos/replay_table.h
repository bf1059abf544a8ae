// The table of remembered authenticators that both replay caches keep: the
// built-in one in this process's memory (replay.cpp), the shared one in a
// mapped file (replay_file.cpp). Slots of a digest and a time, grouped in
// buckets; an authenticator's digest names two buckets, and it is looked for
// in both and kept in the one with fewer live entries, so a lookup reads the
// same 2 x REPLAY_BUCKET slots whatever the table holds. Nothing is ever
// removed: a slot whose time is more than the skew window behind the clock
// is free to take a new entry, and until then it still counts.
//
// The table knows nothing of where its slots live and keeps no pointer into
// them, so a file mapped at another address in another process holds the
// same table. Its writes are ordered so that a process killed in the middle
// of one leaves every slot either as it was or as it was meant to become, or
// a slot free to reuse whose digest is half new.
#ifndef K4_KERBEROS_REPLAY_TABLE_H
#define K4_KERBEROS_REPLAY_TABLE_H

#include <cstddef>
#include <cstdint>

#include "kerberos/server.h"

namespace k4 {

struct replay_slot {
    uint32_t time_sec;  // the authenticator's time
    uint32_t in_use;    // 1 once digest and time are in place, 0 for a slot never used
    unsigned char digest[K4_REPLAY_DIGEST_LEN];
};
static_assert(sizeof(replay_slot) == 40, "the file cache's layout");

constexpr std::size_t REPLAY_BUCKET = 16;       // slots a bucket
constexpr std::size_t REPLAY_MIN_SLOTS = 1024;  // the smallest table
// Such a table's bytes must be countable in a std::size_t: 2^29 slots of 40
// bytes are 20 GiB, past what 32 bits count.
constexpr std::size_t REPLAY_MAX_ENTRIES = sizeof(std::size_t) >= 8 ? std::size_t{1} << 28 : std::size_t{1} << 24;

// The slots a table bounded to `entries` live ones has: 2 x entries rounded
// up to a power of two, at least REPLAY_MIN_SLOTS; 0 for entries outside 1
// to REPLAY_MAX_ENTRIES.
std::size_t replay_slots_for(std::size_t entries);

// True when an entry of time t no longer counts at clock `now`: more than
// the skew window behind it (an entry ahead of the clock always counts).
bool replay_expired(uint32_t t, uint32_t now);

// Looks the digest up among the `count` slots (a power of two, at least
// 2 x REPLAY_BUCKET): RD_AP_REPEAT when a slot holds it (expired or not: a
// request that has passed the time check and carries a remembered digest
// was accepted before); else remembers it with time t and returns 0; or
// K4_REPLAY_FULL when both its buckets are full of live entries (nothing is
// changed then).
[[nodiscard]] int replay_table_check(replay_slot *slots, std::size_t count, const unsigned char *digest, uint32_t t,
                                     uint32_t now);

// The live entries of `from` put into the empty table `to` (as they are, no
// lookup): true, or false when one of them found no room (`to` is then to be
// dropped).
[[nodiscard]] bool replay_table_move(const replay_slot *from, std::size_t from_count, replay_slot *to,
                                     std::size_t to_count, uint32_t now);

// The slots in use, expired or not (for the tests).
std::size_t replay_table_used(const replay_slot *slots, std::size_t count);

}  // namespace k4

#endif

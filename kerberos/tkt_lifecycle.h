// The ticket area's lifecycle: finding the area in use (once, and afresh
// only once it was destroyed) and deciding whether it may be used, with the
// reason when not; letting go of it; making, formatting, wiping and
// removing one. Owns the verdict of the latest look. Called by the store's
// operations (tf_util.cpp) and the ticket manager; reaches the host only
// through the area's backend (tkt_source.h).
#ifndef K4_KERBEROS_TKT_LIFECYCLE_H
#define K4_KERBEROS_TKT_LIFECYCLE_H

#include <cstddef>
#include <cstdint>

#include "platform/area.h"

namespace k4 {

// Why the area in use can or cannot be used: the reason, and what the host
// said of the area that the reason rests on.
struct tkt_verdict {
    area_reason reason;
    // foreign, foreign_maker, loose_mode: who owns and made it, and its
    // mode; not_attachable: its mode bits as the host shows them, or
    // area_unknown; foreign with uid area_unknown: the host would not say.
    area_owner owner;
    std::size_t size;  // too_small, not_attachable: its size in bytes
    const char *noun;  // what the backend calls an area ("segment")
};

// Finds the area in use and makes sure it is the user's own: owned and
// made by this process's effective user (its maker keeps every right to an
// area it handed over) and granting nothing to group or others, since
// whoever can read it has the user's session keys and whoever can write it
// can plant tickets. 0 with *view filled; 76 no area (variable unset, key 0,
// no such segment, one that cannot be attached, or one too small for the
// header); 77 an area of another user, one another user made, or one that
// others may use, without a byte of it read (under krb_debug a line on
// standard error says which: its owner, its maker or its mode).
// *why, when given, receives the verdict, which tkt_why keeps as well.
[[nodiscard]] int tkt_area(area_view *view, tkt_verdict *why = nullptr);

// The verdict of the latest look for the area, by tkt_area or by any store
// operation (its reason usable when that one found an area it could use),
// so that whoever got 76 or 77 can say why.
const tkt_verdict &tkt_why();

// Lets go of the area between two store operations of a program that may
// wait long in between (for a password, for the KDC): while it waits it
// does not count among the area's users, so that a lock left by a killed
// process is found stale by whoever comes meanwhile (lock_tkt). The next
// operation finds the area and checks its owner afresh. Does nothing while
// a store is open. What is left: two programs that both have the area
// attached at the same instant each see the other, and a stale lock then
// waits until one of them has let go.
void tkt_detach();

// The base of tkt_area's area, or null when tkt_area gives no area; valid
// until tkt_detach lets go of the area. When size is given it receives the
// segment's size in bytes.
unsigned char *tkt_ptr(std::size_t *size = nullptr);

// The header of a fresh area of size bytes: buf_size (at most 65535),
// dummy 0, eof_ptr 8 (empty). The lock word is left as it is.
void tkt_format(unsigned char *base, std::size_t size);

// Overwrites the area's size bytes with zeros, all but the lock word.
void tkt_wipe(unsigned char *base, std::size_t size);

// Makes a fresh area of size bytes (8 to 65535) under *key (0: a fresh key,
// stored back) through the backend and formats it under the writer lock,
// so that nobody who guessed the key reads a half-written header.
// made; key_taken (never reused); not_made; not_attached; in_use, its lock
// was refused (the area is removed again on the last two). errno says why
// on not_made and not_attached.
[[nodiscard]] area_made tkt_create(std::size_t size, uint32_t *key);

// Removes again the area that tkt_create made under key, before its key was
// given to anyone (nothing is wiped: nothing was written). 0 removed;
// 255 not (errno says why).
[[nodiscard]] int tkt_remove_new(uint32_t key);

// Removes the area in use and overwrites it with zero bytes, under the
// writer lock (a stale one taken over as lock_tkt does); whoever is still
// attached sees zeros. Only the user who made and owns the area may,
// whatever its mode says.
// 0 done; 76 no area; 77 another user's area; 78 lock refused; 255 the host
// refused the removal (errno says why): the area is then left as it was.
[[nodiscard]] int tkt_destroy();

// Whether the key still names an area once tkt_destroy has removed it,
// looked up afresh after this process has let go of its own attachment:
// on a host whose names live as long as any program has the area open
// (Windows), some other program still has it, and sees its zero bytes; the
// key is free once every such program has let go.
[[nodiscard]] bool tf_left_open(uint32_t key);

}  // namespace k4

#endif

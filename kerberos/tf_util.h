// The ticket store: the shared memory area that holds the user's principal and
// credentials, opened, read or appended to, and closed under the lock word in
// its header. Only kerberos/tf_util.cpp touches the area's bytes; the lookups
// of krb.h (krb_get_cred and friends) and the ticket manager call these.
//
// Layout of the area, every integer little-endian on every host:
//   offset 0 buf_size (u16), 2 dummy (u16), 4 eof_ptr (u16), 6 sema (s16),
//   then from offset 8 up to eof_ptr: principal name, principal instance,
//   credential records back to back.
// The area's size is the smaller of buf_size and the segment's size; no
// operation reads or writes past it, whatever the header holds.
#ifndef K4_KERBEROS_TF_UTIL_H
#define K4_KERBEROS_TF_UTIL_H

#include <cstddef>
#include <cstdint>

#include "kerberos/krb.h"
#include "platform/area.h"

namespace k4 {

constexpr std::size_t TKT_HDR_SZ = 8;     // bytes of the header
constexpr std::size_t TKT_SEMA_OFF = 6;   // offset of the lock word
constexpr int TF_NAME_MAX = 38;           // longest name the store accepts

// The IPC key that a KERBEROS_TICKETS value names: the value read as a signed
// decimal number (leading white space, optional sign, digits up to the first
// other character; no digits gives 0) and taken modulo 2^32, so that any
// number of digits converts without overflow. 0 names no area.
uint32_t tkt_key(const char *value);

// What KERBEROS_TICKETS names: its text (null when it is not set) and the
// key that text gives (0, no area, when it is not set).
struct tkt_name {
    const char *text;
    uint32_t key;
};
tkt_name tkt_named();

// The backend of the area: in the programs, the one the build selected
// (area_host, platform/area.h), asked for the key that KERBEROS_TICKETS
// names; in unit tests and fuzzers, bytes in memory that they install
// (tests/support/mem_source.h). Installs `backend` (null: area_host) and
// returns the one it replaces. Unit tests and fuzzers only.
const area_backend *tkt_use_backend(const area_backend *backend);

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

// One indivisible step on the lock word of the header at hdr. lock_tkt: a
// reader (wrflag 0) joins unless a writer holds it; a writer (wrflag != 0)
// takes it only when it is free. 1 when taken, 0 when refused (never waits;
// prints "Old ticket file in use.\n" on standard output under krb_debug).
// A word that is not free is taken over instead, with one compare-and-swap
// from the value seen, when it is provably stale: this process has no store
// open and no other process has the area attached (a holder always has), so
// whoever set it died holding it. That prints "Stale ticket file lock cleared.\n" on
// standard output under krb_debug and calls the notice of tf_on_stale_lock.
// unlock_tkt releases one hold: a writer's (-1 becomes 0) or a reader's; a
// free word stays free.
[[nodiscard]] int lock_tkt(unsigned char *hdr, int wrflag);
void unlock_tkt(unsigned char *hdr);

// Opens the store: rw 0 to read, 1 to write; tf_name is not used. 0 open;
// 76 no area or an empty one; 77 rw neither 0 nor 1; 78 lock refused; 79 an
// eof_ptr below 8 or past the area's size. On every non-zero result the store
// is closed and the lock word holds what it held before.
[[nodiscard]] int tf_init(const char *tf_name, int rw);

// The principal's name (1 to 38 characters) and instance (0 to 38) into
// 40-byte buffers, in this order after tf_init. 0; 79 malformed (the store is
// then closed and its lock released); 80 no store open.
[[nodiscard]] int tf_get_pname(char *p);
[[nodiscard]] int tf_get_pinst(char *inst);

// The next credential record into c (pname, pinst and ticket_st.mbz kept).
// 0; -1 no further record (the data ended inside or before its names); 79
// malformed record; 80 no store open. On -1 and 79 the store is closed.
[[nodiscard]] int tf_get_cred(CREDENTIALS *c);

// Publishes the end of the data in eof_ptr, releases the lock and closes the
// store. Does nothing when no store is open. Always 0.
int tf_close();

// Appends one record at the header's eof_ptr; it becomes visible when
// tf_close writes the new end. 0; 80 no store open; 255 when the record would
// reach the area's size, or a name is longer than 38 characters, or the
// ticket's length is outside 1..1250: nothing is written then, the store
// stays open.
[[nodiscard]] int tf_save_cred(const char *service, const char *instance, const char *realm,
                               const des_cblock session, int lifetime, int kvno, KTEXT ticket,
                               int32_t issue_date);

// Replaces the whole content of the area (empty or not) with the principal's
// name and instance and one credential, under the writer lock, taking and
// releasing the lock itself, apart from the open-store state of this module
// (a store this process holds open makes it refuse with 78).
// For the ticket manager after an initial ticket exchange. The old content
// is withdrawn (eof_ptr 8) before the new is written over it and published:
// killed at any instant, it leaves the old content, the new, or an area
// that holds nothing.
// 0 written and published; 76 no area; 78 lock refused; 255 pname empty or
// any name longer than 38 characters, a ticket length outside 1..1250, or the
// content would reach the area's size (the smaller of the header's buf_size
// and the segment's size, as for tf_save_cred). On every failure the area is unchanged and its lock
// word holds what it held before.
[[nodiscard]] int tf_replace(const char *pname, const char *pinst, const char *service,
                             const char *instance, const char *realm, const des_cblock session,
                             int lifetime, int kvno, KTEXT ticket, int32_t issue_date);

// Module-internal readers, declared for the tests. tf_gets: a text of at most
// n - 1 bytes with its zero byte into s; returns the bytes taken, zero byte
// included; 0 when the data ends first; -1 when no zero byte comes within
// n - 1 bytes; 80 no store open. tf_read: n bytes into s; n, or 0 when the
// data ends first. Both close the store when they return 0 or -1, leaving s
// zero-terminated where the text stopped (tf_gets).
int tf_gets(char *s, int n);
int tf_read(unsigned char *s, int n);

// Called with the word's old value whenever lock_tkt takes over a stale
// lock (null: nobody); the ticket manager tells its user.
void tf_on_stale_lock(void (*notice)(int16_t word));

// Tests only: called by tf_replace with the writer lock held, once the new
// content is written and before it is published (null, the default:
// nobody), so that a test can act on a writer caught in the middle.
void tf_on_replace_written(void (*hook)());

// The header of a fresh area of size bytes: buf_size (at most 65535),
// dummy 0, eof_ptr 8 (empty). The lock word is left as it is.
void tf_format(unsigned char *base, std::size_t size);

// Overwrites the area's size bytes with zeros, all but the lock word.
void tf_wipe(unsigned char *base, std::size_t size);

// Makes a fresh area of size bytes (8 to 65535) under *key (0: a fresh key,
// stored back) through the backend and formats it under the writer lock,
// so that nobody who guessed the key reads a half-written header.
// made; key_taken (never reused); not_made; not_attached; in_use, its lock
// was refused (the area is removed again on the last two). errno says why
// on not_made and not_attached.
[[nodiscard]] area_made tf_create(std::size_t size, uint32_t *key);

// Removes again the area that tf_create made under key, before its key was
// given to anyone (nothing is wiped: nothing was written). 0 removed;
// 255 not (errno says why).
[[nodiscard]] int tf_remove_new(uint32_t key);

// Removes the area in use and overwrites it with zero bytes, under the
// writer lock (a stale one taken over as lock_tkt does); whoever is still
// attached sees zeros. Only the user who made and owns the area may,
// whatever its mode says.
// 0 done; 76 no area; 77 another user's area; 78 lock refused; 255 the host
// refused the removal (errno says why): the area is then left as it was.
[[nodiscard]] int tf_destroy();

}  // namespace k4

#endif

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

namespace k4 {

constexpr std::size_t TKT_HDR_SZ = 8;     // bytes of the header
constexpr std::size_t TKT_SEMA_OFF = 6;   // offset of the lock word
constexpr int TF_NAME_MAX = 38;           // longest name the store accepts

// The IPC key that a KERBEROS_TICKETS value names: the value read as a signed
// decimal number (leading white space, optional sign, digits up to the first
// other character; no digits gives 0) and taken modulo 2^32, so that any
// number of digits converts without overflow. 0 names no area.
uint32_t tkt_key(const char *value);

// The area that KERBEROS_TICKETS names (or the test area of tf_use_area), or
// null when there is none: variable unset, key 0, no such segment, or a
// segment too small for the header. When size is given it receives the
// segment's size in bytes.
unsigned char *tkt_ptr(std::size_t *size = nullptr);

// One indivisible step on the lock word of the header at hdr. lock_tkt: a
// reader (wrflag 0) joins unless a writer holds it; a writer (wrflag != 0)
// takes it only when it is free. 1 when taken, 0 when refused (never waits;
// prints "Old ticket file in use.\n" on standard output under krb_debug).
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
// For the ticket manager after an initial ticket exchange.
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

// Test hook: makes tkt_ptr return this in-memory area of size bytes (base
// 2-byte aligned) instead of looking up KERBEROS_TICKETS; null restores the
// real lookup. Unit tests and fuzzers only.
void tf_use_area(unsigned char *base, std::size_t size);

}  // namespace k4

#endif

// The ticket store: the shared area that holds the user's principal and
// credentials, opened, read or appended to, and closed under the lock word
// in its header. Owns the open store (one a process). The store's other
// jobs have files of their own, on the floors below this one, which its
// callers include for what they use: where the area comes from
// (tkt_source.h), whose it is (tkt_owner.h), the lock (tkt_lock.h), the
// layout (tkt_record.h) and the area's lifecycle (tkt_lifecycle.h). Only
// these files touch the area's bytes, and none of them calls up into this
// one; the lookups of krb.h (krb_get_cred and friends) and the ticket
// manager call them.
#ifndef K4_KERBEROS_TF_UTIL_H
#define K4_KERBEROS_TF_UTIL_H

#include <cstddef>
#include <cstdint>

#include "kerberos/krb.h"

namespace k4 {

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

// In a store tf_init opened: the principal's name and instance into
// c->pname and c->pinst, then the records in order up to the first whose
// service, instance and realm equal the three texts, into c. 0 found, the
// store left open; 22 none matches; 79 malformed; 80 no store open. The
// store is closed on every other result.
[[nodiscard]] int tf_find_cred(const char *service, const char *instance, const char *realm, CREDENTIALS *c);

// Publishes the end of the data in eof_ptr, releases the lock and closes the
// store. Does nothing when no store is open. Always 0.
int tf_close();

// Appends one record at the header's eof_ptr; it becomes visible when
// tf_close writes the new end. 0; 80 no store open; 255 when the record would
// reach the area's size, or a name is longer than 38 characters, or the
// ticket's length is outside 1..1250: nothing is written then, the store
// stays open.
[[nodiscard]] int tf_save_cred(const char *service, const char *instance, const char *realm, const des_cblock session,
                               int lifetime, int kvno, KTEXT ticket, int32_t issue_date);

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
// and the area's own size, as for tf_save_cred). On every failure the area
// is unchanged and its lock word holds what it held before.
[[nodiscard]] int tf_replace(const char *pname, const char *pinst, const char *service, const char *instance,
                             const char *realm, const des_cblock session, int lifetime, int kvno, KTEXT ticket,
                             int32_t issue_date);

// Module-internal readers, declared for the tests. tf_gets: a text of at most
// n - 1 bytes with its zero byte into s; returns the bytes taken, zero byte
// included; 0 when the data ends first; -1 when no zero byte comes within
// n - 1 bytes; 80 no store open. tf_read: n bytes into s; n, or 0 when the
// data ends first. Both close the store when they return 0 or -1, leaving s
// zero-terminated where the text stopped (tf_gets).
int tf_gets(char *s, int n);
int tf_read(unsigned char *s, int n);

// Tests only: called by tf_replace with the writer lock held, once the new
// content is written and before it is published (null, the default:
// nobody), so that a test can act on a writer caught in the middle.
void tf_on_replace_written(void (*hook)());

}  // namespace k4

#endif

// The lock protocol of the ticket area: the steps on the sema word of its
// header (0 free, n > 0 held by n readers, -1 held by one writer), each one
// indivisible compare-and-swap through the area's backend, and the take-over
// of a word left by holders that died. Owns the notice of a take-over.
// Never waits. Called by the store's operations (tf_util.cpp,
// tkt_lifecycle.cpp), which hold the lock for as long as they use the area.
#ifndef K4_KERBEROS_TKT_LOCK_H
#define K4_KERBEROS_TKT_LOCK_H

#include <cstdint>

namespace k4 {

// One indivisible step on the lock word of the header at hdr. lock_tkt: a
// reader (wrflag 0) joins unless a writer holds it; a writer (wrflag != 0)
// takes it only when it is free. 1 when taken, 0 when refused (never waits;
// prints "Old ticket file in use.\n" on standard output under krb_debug).
// A word that is not free is taken over instead, with one compare-and-swap
// from the value seen, when it is provably stale: this process has no store
// open (tkt_held) and the backend says it is alone with the area (a
// holder always has it attached), so whoever set it died holding it. That
// prints "Stale ticket file lock cleared.\n" on standard output under
// krb_debug and calls the notice of tkt_on_stale_lock.
// unlock_tkt releases one hold: a writer's (-1 becomes 0) or a reader's; a
// free word stays free.
[[nodiscard]] int lock_tkt(unsigned char *hdr, int wrflag);
void unlock_tkt(unsigned char *hdr);

// Whether this process holds a store open, between a successful tf_init and
// its close: the store (tf_util.cpp) says so as it opens and closes one.
// While it does, a lock word that is not free may be this process's own,
// and the area stays attached (tkt_detach).
void tkt_set_held(bool held);
bool tkt_held();

// Called with the word's old value whenever lock_tkt takes over a stale
// lock (null: nobody); the ticket manager tells its user.
void tkt_on_stale_lock(void (*notice)(int16_t word));

}  // namespace k4

#endif

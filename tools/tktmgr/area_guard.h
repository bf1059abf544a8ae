// What every tktmgr command does around the ticket area besides the store's
// own work: tells when a stale lock was cleared, and pauses under the lock
// where the tests' build asks it to. The signals held while the lock is
// held are held.h's; why an area is refused is worded by report.cpp.
#ifndef K4_TOOLS_TKTMGR_AREA_GUARD_H
#define K4_TOOLS_TKTMGR_AREA_GUARD_H

namespace tktmgr {

// Makes the store report every stale lock it clears on standard error.
void report_stale_locks();

// The pause a command makes with the area's lock held: list once it holds
// the read lock, login once its new content is written and before it is
// published. tktmgr makes none; the tests' build of the same commands
// (tests/support/tktmgr_held.cpp) sets one, so that a test can signal or
// kill a command right then.
void set_lock_pause(void (*pause)());

// list's pause under its read lock: nothing unless one is set.
void pause_with_lock();

// Arms login's pause through the store's hook, when one is set.
void pause_logins_after_write();

}  // namespace tktmgr

#endif

// What every tktmgr command does around the ticket area besides the store's
// own work: tells when a stale lock was cleared, and holds back the signals
// that would end the program while it holds the area's lock. Why an area is
// refused is worded by report.cpp.
#ifndef K4_TOOLS_TKTMGR_AREA_GUARD_H
#define K4_TOOLS_TKTMGR_AREA_GUARD_H

namespace tktmgr {

// Makes the store report every stale lock it clears on standard error.
void report_stale_locks();

// The signals that end the program (on POSIX SIGINT, SIGTERM and SIGHUP; on
// Windows the console's Ctrl-C, Ctrl-Break and close events) are held back
// while the object lives and acted on (in the order the host delivers them)
// when it ends, so that the area's lock is always released first. Holds nest.
class held_signals {
public:
    held_signals();
    ~held_signals();
    held_signals(const held_signals &) = delete;
    held_signals &operator=(const held_signals &) = delete;
};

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

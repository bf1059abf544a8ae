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

// Tests only: the seconds that TKTMGR_TEST_HOLD asks a command to keep the
// lock before it releases it (0 when unset), so that a test can signal it
// right then.
unsigned test_hold_seconds();

// Tests only: with TKTMGR_TEST_HOLD set, makes a login keep the lock that
// long once the new content is written, before it is published.
void hold_logins_for_tests();

}  // namespace tktmgr

#endif

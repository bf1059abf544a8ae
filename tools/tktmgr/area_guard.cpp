/* see area_guard.h */
// The ticket manager's guards around the area: the notice of a cleared
// stale lock, and the pause with the lock held that only the tests' build
// sets.
#include "tools/tktmgr/area_guard.h"

#include <cstdio>

#include "kerberos/tf_util.h"
#include "kerberos/tkt_lock.h"

namespace tktmgr {

static void stale_notice(int16_t word)
{
    std::fflush(stdout);
    std::fprintf(stderr,
                 "tktmgr: cleared a stale lock of the ticket area (lock word %d; no other process had the area "
                 "attached, so its holder had ended)\n",
                 word);
}

/* see area_guard.h */
void report_stale_locks() { k4::tkt_on_stale_lock(stale_notice); }

static void (*lock_pause)() = nullptr;

/* see area_guard.h */
void set_lock_pause(void (*pause)()) { lock_pause = pause; }

/* see area_guard.h */
void pause_with_lock()
{
    if (lock_pause != nullptr)
        lock_pause();
}

/* see area_guard.h */
void pause_logins_after_write()
{
    if (lock_pause != nullptr)
        k4::tf_on_replace_written(lock_pause);
}

}  // namespace tktmgr

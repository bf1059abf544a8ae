/* see area_guard.h */
// The ticket manager's guards around the area: the notice of a cleared
// stale lock. The signals held while the lock is held are the host's:
// held_posix.cpp or held_win.cpp.
#include "tools/tktmgr/area_guard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kerberos/tf_util.h"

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
void report_stale_locks() { k4::tf_on_stale_lock(stale_notice); }

/* see area_guard.h */
unsigned test_hold_seconds()
{
    const char *v = std::getenv("TKTMGR_TEST_HOLD");
    if (v == nullptr)
        return 0;
    unsigned long n = std::strtoul(v, nullptr, 10);
    return n > 60 ? 60 : static_cast<unsigned>(n);
}

static void hold_now() { std::this_thread::sleep_for(std::chrono::seconds(test_hold_seconds())); }

/* see area_guard.h */
void hold_logins_for_tests()
{
    if (test_hold_seconds() != 0)
        k4::tf_on_replace_written(hold_now);
}

}  // namespace tktmgr

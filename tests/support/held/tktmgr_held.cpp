// tktmgr-held: the tests' build of tktmgr, the same commands and dispatch
// (tktmgr_commands) with a pause under the area's lock of TKTMGR_TEST_HOLD
// seconds (at most 60; none when unset), so that a test can signal or kill
// a command while it holds the lock: `list` under its read lock, `login`
// between writing its new content and publishing it. Never installed; the
// shipped tktmgr has no such switch.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/commands.h"

namespace {

unsigned hold_seconds()
{
    const char *v = std::getenv("TKTMGR_TEST_HOLD");
    if (v == nullptr)
        return 0;
    unsigned long n = std::strtoul(v, nullptr, 10);
    return n > 60 ? 60 : static_cast<unsigned>(n);
}

void hold() { std::this_thread::sleep_for(std::chrono::seconds(hold_seconds())); }

}  // namespace

int main(int argc, char **argv)
{
    if (hold_seconds() != 0)
        tktmgr::set_lock_pause(hold);
    return tktmgr::run(argc, argv);
}

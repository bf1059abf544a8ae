// The signals held while tktmgr holds the area's lock, on POSIX: blocked,
// and delivered when the outermost hold ends.
#include "tools/tktmgr/held.h"

#include <signal.h>

namespace tktmgr {

namespace {
int holds = 0;
sigset_t before_hold;
}  // namespace

/* see held.h */
held_signals::held_signals()
{
    if (holds++ > 0)
        return;
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    sigprocmask(SIG_BLOCK, &s, &before_hold);
}

/* see held.h */
held_signals::~held_signals()
{
    if (holds == 0 || --holds > 0)
        return;
    // A signal that came meanwhile is delivered here, its handler or its
    // default action taking effect now that the lock is free.
    sigprocmask(SIG_SETMASK, &before_hold, nullptr);
}

}  // namespace tktmgr

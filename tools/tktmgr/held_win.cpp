// The console events held while tktmgr holds the area's lock, on Windows: a
// console control handler takes Ctrl-C and Ctrl-Break and acts on them when
// the outermost hold ends; closing the console (logging off, shutting down)
// ends the program once the handler returns, so the handler waits the hold
// out first, a few seconds at most.
#include "tools/tktmgr/held.h"

#include <windows.h>

namespace tktmgr {

namespace {

volatile LONG holds = 0;
volatile LONG held_event = 0;  // 1 once an event came during a hold
HANDLE released = nullptr;     // set while nothing is held

// The exit status of a program ended by a console event, as Windows gives
// it to one without a handler.
constexpr UINT ended_by_event = 0xC000013Au;

BOOL WINAPI on_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (holds > 0) {
            held_event = 1;
            return TRUE;
        }
        return FALSE;  // the next handler, or the default: the program ends
    }
    WaitForSingleObject(released, 4000);
    return FALSE;
}

}  // namespace

/* see held.h */
held_signals::held_signals()
{
    if (InterlockedIncrement(&holds) > 1)
        return;
    if (released == nullptr)
        released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(released);
    SetConsoleCtrlHandler(on_event, TRUE);
}

/* see held.h */
held_signals::~held_signals()
{
    if (holds == 0 || InterlockedDecrement(&holds) > 0)
        return;
    SetEvent(released);
    SetConsoleCtrlHandler(on_event, FALSE);
    // An event that came meanwhile takes effect now that the lock is free.
    if (InterlockedExchange(&held_event, 0) != 0)
        ExitProcess(ended_by_event);
}

}  // namespace tktmgr

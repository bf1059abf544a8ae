// The keeper of a ticket area on Windows. A named section lives only while
// a handle to it is open, and the area must outlive the program that made
// it: the keeper, a second process of that very program's image, is handed
// the area's objects as handles when it starts (it looks nothing up by
// name), holds the section and a mutex until the end event is set, then
// lets go of the mutex, then of the section, resets the event to say it is
// done, and ends. Holding the mutex is how everyone else knows it lives:
// the state of a mutex changes only in its holder's hands, where a handle
// count also counts whoever asks.
// Platform-internal, Windows only: area_win.cpp is its one caller.
#ifndef K4_PLATFORM_SECTION_KEEPER_H
#define K4_PLATFORM_SECTION_KEEPER_H

#include <windows.h>

namespace k4 {

// An area's objects as this process holds them.
struct keeper_objects {
    HANDLE section;  // the area
    HANDLE end;      // a manual-reset event: once set, the keeper lets go
    HANDLE held;     // a mutex its keeper holds for as long as it holds the section
};

// Starts this program's own image as the keeper of k, handed exactly these
// three handles (and no other, no standard stream among them); true once it
// holds k.held, after 10 seconds at most. False, with the host's last error
// set, when it could not be started or ended without holding it.
bool start_keeper(const keeper_objects &k);

// Waits, 10 seconds at most, after k.end was set, until the keeper has let
// go of the section: it has freed k.held and reset k.end, or it ended
// holding k.held. True then, or when k.held is null (no keeper to wait
// for).
bool keeper_gone(const keeper_objects &k);

}  // namespace k4

#endif

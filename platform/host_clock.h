// The host's own reading of the real-time clock, behind the time-of-day
// service of clock.h: clock_posix.cpp or clock_win.cpp, whichever the build
// picks. Platform-internal: only clock.cpp calls it.
#ifndef K4_PLATFORM_HOST_CLOCK_H
#define K4_PLATFORM_HOST_CLOCK_H

#include "platform/clock.h"

namespace k4 {

// One reading of the host's clock into *buf; the zone (timezone, dstflag)
// from the same reading when with_zone, otherwise both 0.
void host_clock(timeb *buf, bool with_zone);

}  // namespace k4

#endif

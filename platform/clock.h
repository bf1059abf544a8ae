// The platform time-of-day service and the clock the tests put in its place.
// The library's own: not installed.
#ifndef K4_PLATFORM_CLOCK_H
#define K4_PLATFORM_CLOCK_H

#include <cstdint>

namespace k4 {

// What the platform time-of-day service delivers.
struct timeb {
    int32_t time;      // seconds since 1970-01-01 00:00:00 UTC
    uint16_t millitm;  // milliseconds within the second
    uint16_t microtm;  // microseconds within that millisecond, 0 to 999 (0 where the host counts no finer)
    int16_t timezone;  // minutes west of UTC
    int16_t dstflag;   // daylight saving time in effect
};

// One reading of the clock: the host's real-time clock unless a test has put
// another source in its place. The real clock works out the local zone
// (timezone, dstflag) only when `with_zone` is true: that means reading the
// host's zone data, which no caller in the system needs; without it both
// fields are 0. A test's source fills every field either way.
void ftime(timeb *buf, bool with_zone);
using clock_source = void (*)(timeb *buf);
// Replaces the clock (null restores the real one); returns the previous source.
// Unit tests only; the programs never call it.
clock_source set_clock_source(clock_source source);

}  // namespace k4

#endif

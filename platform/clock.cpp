/* see clock.h */
// The time-of-day service: the host's real-time clock (host_clock.h), or a
// source that a unit test has put in its place.
#include "platform/clock.h"
#include "platform/host_clock.h"

namespace k4 {

static void real_clock(timeb *buf) { host_clock(buf, true); }

static clock_source current_source = real_clock;

void ftime(timeb *buf, bool with_zone)
{
    if (current_source == real_clock)
        host_clock(buf, with_zone);
    else
        current_source(buf);
}

clock_source set_clock_source(clock_source source)
{
    clock_source previous = current_source;
    current_source = source ? source : real_clock;
    return previous;
}

}  // namespace k4

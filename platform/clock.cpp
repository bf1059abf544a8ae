// The time-of-day service: the host's real-time clock, or a source that a
// unit test has put in its place.
#include "platform/clock.h"

#include <ctime>

namespace k4 {

// The zone, when asked for, comes from the same reading's seconds.
static void read_clock(timeb *buf, bool with_zone)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    buf->time = static_cast<int32_t>(now.tv_sec);
    buf->millitm = static_cast<uint16_t>(now.tv_nsec / 1000000);
    buf->timezone = 0;
    buf->dstflag = 0;
    if (with_zone) {
        struct tm local;
        time_t secs = now.tv_sec;
        localtime_r(&secs, &local);
        buf->timezone = static_cast<int16_t>(-local.tm_gmtoff / 60);
        buf->dstflag = static_cast<int16_t>(local.tm_isdst > 0);
    }
}

static void real_clock(timeb *buf) { read_clock(buf, true); }

static clock_source current_source = real_clock;

void ftime(timeb *buf, bool with_zone)
{
    if (current_source == real_clock)
        read_clock(buf, with_zone);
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

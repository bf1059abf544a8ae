// The host's clock on POSIX: clock_gettime's real-time clock to the
// microsecond (so that an authenticator's sub-second byte, the low byte of
// the microseconds, takes every value), the zone from the C library's local
// time of the same second.
#include "platform/host_clock.h"

#include <ctime>

namespace k4 {

/* see host_clock.h */
void host_clock(timeb *buf, bool with_zone)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    buf->time = static_cast<int32_t>(now.tv_sec);
    buf->millitm = static_cast<uint16_t>(now.tv_nsec / 1000000);
    buf->microtm = static_cast<uint16_t>(now.tv_nsec / 1000 % 1000);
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

}  // namespace k4

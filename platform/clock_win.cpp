// The host's clock on Windows: the precise system time (100-nanosecond
// steps since 1601), kept to the microsecond as on POSIX; the zone and its
// daylight-saving state from the C library's ftime, which reads the host's
// settings (or TZ).
#include "platform/host_clock.h"

#include <windows.h>
#include <sys/timeb.h>

namespace k4 {

// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
static constexpr unsigned long long EPOCH_1970 = 116444736000000000ull;

/* see host_clock.h */
void host_clock(timeb *buf, bool with_zone)
{
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    unsigned long long steps = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    steps -= EPOCH_1970;
    buf->time = static_cast<int32_t>(steps / 10000000ull);
    unsigned long long micros = steps % 10000000ull / 10ull;  // within the second
    buf->millitm = static_cast<uint16_t>(micros / 1000ull);
    buf->microtm = static_cast<uint16_t>(micros % 1000ull);
    buf->timezone = 0;
    buf->dstflag = 0;
    if (with_zone) {
        // The C library's own ftime for the zone: the host's settings, or TZ
        // when it is set, as every program of the host sees them.
        struct __timeb64 zone;
        _ftime64(&zone);
        buf->timezone = static_cast<int16_t>(zone.timezone);
        buf->dstflag = static_cast<int16_t>(zone.dstflag != 0);
    }
}

}  // namespace k4

// The host's clock on Windows: the precise system time (100-nanosecond
// steps since 1601), the zone and its daylight-saving state from the host's
// time-zone settings.
#include "platform/host_clock.h"

#include <windows.h>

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
    buf->millitm = static_cast<uint16_t>(steps % 10000000ull / 10000ull);
    buf->timezone = 0;
    buf->dstflag = 0;
    if (with_zone) {
        // The zone in force now: its bias plus the daylight bias while
        // daylight-saving time is on (both minutes west of UTC).
        TIME_ZONE_INFORMATION tz;
        DWORD which = GetTimeZoneInformation(&tz);
        LONG bias = tz.Bias;
        if (which == TIME_ZONE_ID_DAYLIGHT)
            bias += tz.DaylightBias;
        else if (which == TIME_ZONE_ID_STANDARD)
            bias += tz.StandardBias;
        buf->timezone = static_cast<int16_t>(bias);
        buf->dstflag = static_cast<int16_t>(which == TIME_ZONE_ID_DAYLIGHT);
    }
}

}  // namespace k4

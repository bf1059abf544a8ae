// The library's only source of the current time: one reading of the platform
// clock, in the form of the BSD call of the same name. Keeps nothing.
#include "kerberos/krb.h"
#include "platform/clock.h"

namespace k4 {

int gettimeofday(timeval *tv, timezone *tz)
{
    // The zone only for a caller that asks for it (none of the library's do).
    timeb buf{};
    ftime(&buf, tz != nullptr);
    if (tv) {
        tv->tv_sec = static_cast<uint32_t>(buf.time);
        // The clock's whole resolution: a server tells one client's requests
        // apart by the low byte of these microseconds.
        tv->tv_usec = static_cast<uint32_t>(buf.millitm) * 1000u + buf.microtm;
    }
    if (tz) {
        tz->tz_minuteswest = buf.timezone;
        tz->tz_dsttime = buf.dstflag;
    }
    return 0;
}

}  // namespace k4

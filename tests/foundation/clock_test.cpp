// The clock: one reading of the platform service, null records untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kerberos/krb.h"
#include "platform/clock.h"

using namespace k4;

namespace {

void fixed_clock(k4::timeb *b)
{
    b->time = 1700000000;
    b->millitm = 250;
    b->timezone = -60;
    b->dstflag = 1;
}

void last_milli_clock(k4::timeb *b)
{
    b->time = 5;
    b->millitm = 999;
    b->timezone = 0;
    b->dstflag = 0;
}

void last_micro_clock(k4::timeb *b)
{
    last_milli_clock(b);
    b->microtm = 999;
}

struct clock_guard {
    clock_source saved;
    explicit clock_guard(clock_source s) : saved(set_clock_source(s)) {}
    ~clock_guard() { set_clock_source(saved); }
};

}  // namespace

TEST(Clock, FillsBothRecordsFromOneReading)
{
    clock_guard g(fixed_clock);
    k4::timeval tv{};
    k4::timezone tz{};
    EXPECT_EQ(k4::gettimeofday(&tv, &tz), 0);
    EXPECT_EQ(tv.tv_sec, 1700000000u);
    EXPECT_EQ(tv.tv_usec, 250000u);  // 250 ms after the full second
    EXPECT_EQ(tz.tz_minuteswest, -60);
    EXPECT_EQ(tz.tz_dsttime, 1);
}

TEST(Clock, NullRecordsAreNotTouched)
{
    clock_guard g(fixed_clock);
    EXPECT_EQ(k4::gettimeofday(nullptr, nullptr), 0);
    k4::timeval tv{7, 7};
    k4::timezone tz{7, 7};
    EXPECT_EQ(k4::gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 1700000000u);
    EXPECT_EQ(k4::gettimeofday(nullptr, &tz), 0);
    EXPECT_EQ(tz.tz_minuteswest, -60);
}

TEST(Clock, MicrosecondsStayBelowOneSecond)
{
    struct source_case {
        clock_source source;
        uint32_t usec;
    };
    const source_case cases[] = {{last_milli_clock, 999000u}, {last_micro_clock, 999999u}};
    for (const source_case &c : cases) {
        clock_guard g(c.source);
        k4::timeval tv{};
        k4::gettimeofday(&tv, nullptr);
        EXPECT_EQ(tv.tv_usec, c.usec);
    }
    for (int i = 0; i < 1000; i++) {
        k4::timeval tv{};
        k4::gettimeofday(&tv, nullptr);
        ASSERT_LT(tv.tv_usec, 1000000u);
        ASSERT_GT(tv.tv_sec, 1600000000u);  // the real clock, after the test's own replacement
    }
}

// The authenticator's sub-second byte is the low byte of the microseconds:
// the real clock must give it every value, not only the multiples of 8 that
// whole milliseconds give. A bound on the readings only catches a clock that
// never does.
TEST(Clock, TheRealClockGivesEveryLowByteOfTheMicroseconds)
{
    bool seen[256] = {};
    int distinct = 0;
    for (long reading = 0; reading < 50000000 && distinct < 256; reading++) {
        k4::timeval tv{};
        k4::gettimeofday(&tv, nullptr);
        unsigned char low = static_cast<unsigned char>(tv.tv_usec);
        if (!seen[low]) {
            seen[low] = true;
            distinct++;
        }
    }
    EXPECT_EQ(distinct, 256);
}

// The real clock reads the zone only when it is asked for, and then it is
// the host's zone at that reading, daylight saving included.
TEST(Clock, RealClockGivesTheZoneWhenAskedFor)
{
    struct zone_case {
        const char *tz;
        int16_t minutes_west;
    };
    const zone_case cases[] = {{"UTC0", 0}, {"XYZ5", 300}, {"ABC-9:30", -570}};
    const char *saved = std::getenv("TZ");
    std::string old = saved ? saved : "";
    for (const zone_case &c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        k4::timeval tv{};
        k4::timezone tz{7, 7};
        EXPECT_EQ(k4::gettimeofday(&tv, &tz), 0);
        EXPECT_EQ(tz.tz_minuteswest, c.minutes_west) << c.tz;
        EXPECT_EQ(tz.tz_dsttime, 0) << c.tz;  // none of these zones has a summer time
        EXPECT_GT(tv.tv_sec, 1600000000u);
    }
    if (saved)
        ::setenv("TZ", old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

/* see lifetime.h */
#include "tools/tktmgr/lifetime.h"

#include <cstdio>

namespace tktmgr {

namespace {

// Anything past this many seconds is capped anyway; numbers saturate at it,
// so that no count of digits overflows a product or a sum.
constexpr long long seconds_bound = 100LL * 24 * 3600;

// Reads the decimal digits at *p (at least one) into *value, saturating at
// seconds_bound.
bool read_number(const char **p, long long *value)
{
    const char *s = *p;
    long long v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        if (v > seconds_bound)
            v = seconds_bound;
        ++s;
    }
    if (s == *p)
        return false;
    *p = s;
    *value = v;
    return true;
}

long long capped_add(long long a, long long b) { return a + b > seconds_bound ? seconds_bound : a + b; }

// "1d2h30m15s" with each part optional but in order; the seconds into *out.
bool read_units(const char *s, long long *out)
{
    struct unit {
        char letter;
        long long seconds;
    };
    constexpr unit units[] = {{'d', 24 * 3600}, {'h', 3600}, {'m', 60}, {'s', 1}};
    long long total = 0;
    std::size_t next = 0;  // the first unit still allowed
    while (*s != '\0') {
        long long n = 0;
        if (!read_number(&s, &n))
            return false;
        std::size_t u = next;
        while (u < sizeof units / sizeof units[0] && units[u].letter != *s)
            ++u;
        if (u == sizeof units / sizeof units[0])
            return false;
        total = capped_add(total, n * units[u].seconds);
        next = u + 1;
        ++s;
    }
    *out = total;
    return true;
}

// "H:MM", minutes below 60.
bool read_clock(const char *s, long long *out)
{
    long long hours = 0, minutes = 0;
    if (!read_number(&s, &hours) || *s++ != ':')
        return false;
    const char *m = s;
    if (!read_number(&s, &minutes) || *s != '\0' || s - m != 2 || minutes >= 60)
        return false;
    *out = capped_add(hours * 3600, minutes * 60);
    return true;
}

}  // namespace

/* see lifetime.h */
bool parse_lifetime(const char *text, asked_lifetime *out)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    long long seconds = 0;
    const char *s = text;
    long long minutes = 0;
    if (read_number(&s, &minutes) && *s == '\0')
        seconds = minutes * 60;
    else if (!read_clock(text, &seconds) && !read_units(text, &seconds))
        return false;
    if (seconds <= 0)
        return false;
    long long units = (seconds + lifetime_unit_seconds - 1) / lifetime_unit_seconds;
    out->capped = units > lifetime_max_units;
    out->units = static_cast<int>(out->capped ? lifetime_max_units : units);
    return true;
}

/* see lifetime.h */
std::string duration_text(int units)
{
    char text[32];
    long long minutes = units * lifetime_unit_seconds / 60;
    std::snprintf(text, sizeof text, "%lldh%02lldm", minutes / 60, minutes % 60);
    return text;
}

/* see lifetime.h */
std::string lifetime_text(int units)
{
    if (units < 0)
        return "lifetime " + std::to_string(units) + ", not a valid one";
    return "lifetime " + duration_text(units);
}

}  // namespace tktmgr

/* see decimal.h */
#include "kerberos/decimal.h"

namespace k4 {

uint32_t decimal_low32(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Unsigned arithmetic wraps, which keeps the low 32 bits exact.
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - v : v;
}

}  // namespace k4

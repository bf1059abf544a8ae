// What the key scans look for and how: the bytes of a secret found in a
// stretch of memory, and a key as the key schedule spreads it, one byte a
// bit. Shared by the scan of the library's own storage and stack and the
// scan of a whole tktmgr login process.
#ifndef K4_TESTS_WHOLE_RUNS_KEY_TRACES_H
#define K4_TESTS_WHOLE_RUNS_KEY_TRACES_H

#include <cstddef>
#include <vector>

namespace key_traces {

using bytes = std::vector<unsigned char>;

// Where `pattern` occurs in [lo, hi): offsets from lo. The scans read
// padding between globals and stack memory whose frames are gone, so the
// sanitizer must not instrument them.
__attribute__((no_sanitize("address"))) inline std::vector<std::size_t> find_in(const unsigned char *lo,
                                                                                const unsigned char *hi,
                                                                                const bytes &pattern)
{
    std::vector<std::size_t> hits;
    const volatile unsigned char *from = lo;
    std::size_t n = pattern.size();
    for (const volatile unsigned char *p = from; p + n <= hi; ++p) {
        std::size_t i = 0;
        while (i < n && p[i] == pattern[i])
            ++i;
        if (i == n)
            hits.push_back(static_cast<std::size_t>(p - from));
    }
    return hits;
}

// The key as des_key_sched spreads it: one byte 0 or 1 per bit, bit 0 of
// byte 0 first.
inline bytes spread_bits(const unsigned char *key)
{
    bytes out(64);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            out[static_cast<std::size_t>(8 * i + j)] = (key[i] >> j) & 1;
    return out;
}

}  // namespace key_traces

#endif

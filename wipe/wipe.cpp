/* see wipe.h */
// The wipe of secrets: volatile stores, which the compiler may neither drop
// nor merge away, a whole 8-byte word at a time where the storage is
// aligned, and no call into the C library.
#include "wipe/wipe.h"

#include <cstdint>

namespace k4 {

/* see wipe.h */
void krb_wipe(void *p, std::size_t n)
{
    auto *b = static_cast<volatile unsigned char *>(p);
    // Bytes up to the first word boundary, then whole words, then the rest.
    for (; n > 0 && reinterpret_cast<std::uintptr_t>(b) % sizeof(std::uint64_t) != 0; --n)
        *b++ = 0;
    auto *w = reinterpret_cast<volatile std::uint64_t *>(b);
    for (; n >= sizeof(std::uint64_t); n -= sizeof(std::uint64_t))
        *w++ = 0;
    b = reinterpret_cast<volatile unsigned char *>(w);
    for (; n > 0; --n)
        *b++ = 0;
}

}  // namespace k4

// The decimal conversion the client's checksum argument and the ticket
// area's key share: leading white space, one optional sign, then digits up to
// the first other character; text without digits gives 0. Never overflows:
// the value wraps modulo 2^32, so the low 32 bits are exact however many
// digits there are.
#ifndef K4_KERBEROS_DECIMAL_H
#define K4_KERBEROS_DECIMAL_H

#include <cstdint>

namespace k4 {

uint32_t decimal_low32(const char *text);

}  // namespace k4

#endif

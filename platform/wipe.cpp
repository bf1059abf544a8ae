// The wipe of secrets over the C library's explicit_bzero: memset's speed,
// and a call the compiler is not allowed to remove.
#include "platform/wipe.h"

#include <string.h>

namespace k4 {

/* see platform/wipe.h */
void krb_wipe(void *p, std::size_t n)
{
    if (n != 0)
        explicit_bzero(p, n);
}

}  // namespace k4

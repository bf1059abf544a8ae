/* see tkt_source.h */
#include "kerberos/tkt_source.h"

#include <cstdlib>

#include "kerberos/decimal.h"

namespace k4 {

// The area's backend: the build's, or one a test installed.
static const area_backend *backend = &area_host;

/* see tkt_source.h */
uint32_t tkt_key(const char *value) { return decimal_low32(value); }

/* see tkt_source.h */
tkt_name tkt_named()
{
    const char *value = std::getenv("KERBEROS_TICKETS");
    return tkt_name{value, value != nullptr ? tkt_key(value) : 0};
}

/* see tkt_source.h */
const area_backend *tkt_use_backend(const area_backend *b)
{
    const area_backend *before = backend;
    backend = b != nullptr ? b : &area_host;
    return before;
}

/* see tkt_source.h */
const area_backend &tkt_backend() { return *backend; }

}  // namespace k4

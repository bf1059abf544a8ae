// Where the ticket store's area comes from: the backend in use (the build's
// own, platform/area.h, or one a test installed) and the key that
// KERBEROS_TICKETS names. The only reader of that variable; owns the choice
// of backend. The store's files ask it (tkt_lifecycle, tkt_lock,
// tkt_record); the ticket manager asks it for the variable's text.
#ifndef K4_KERBEROS_TKT_SOURCE_H
#define K4_KERBEROS_TKT_SOURCE_H

#include <cstdint>

#include "platform/area.h"

namespace k4 {

// The key that a KERBEROS_TICKETS value names: the value read as a signed
// decimal number (leading white space, optional sign, digits up to the first
// other character; no digits gives 0) and taken modulo 2^32, so that any
// number of digits converts without overflow. 0 names no area.
uint32_t tkt_key(const char *value);

// What KERBEROS_TICKETS names: its text (null when it is not set) and the
// key that text gives (0, no area, when it is not set).
struct tkt_name {
    const char *text;
    uint32_t key;
};
tkt_name tkt_named();

// The backend of the area: in the programs, the one the build selected
// (area_host), asked for the key that KERBEROS_TICKETS names; in unit tests
// and fuzzers, bytes in memory that they install
// (tests/support/mem_source.h). Installs `backend` (null: area_host) and
// returns the one it replaces. Unit tests and fuzzers only.
const area_backend *tkt_use_backend(const area_backend *backend);

// The backend in use.
const area_backend &tkt_backend();

}  // namespace k4

#endif

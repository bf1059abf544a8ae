// The one wipe of secrets (keys, key schedules, deciphered texts, passwords)
// for the whole system: the library, the DES code, the ticket manager and
// the peers. Includes nothing of the host, so any file may include it, before
// or after the host's own headers.
#ifndef K4_WIPE_WIPE_H
#define K4_WIPE_WIPE_H

#include <cstddef>

namespace k4 {

// Overwrites n bytes at p with zero bytes, even when the storage is never
// read again: the optimiser may drop a plain memset on storage about to die,
// never this one. n = 0 does nothing.
void krb_wipe(void *p, std::size_t n);

}  // namespace k4

#endif

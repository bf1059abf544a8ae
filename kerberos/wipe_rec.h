// Wipes of the library's records that touch what a record holds rather than
// all of it: a 1250-byte record usually carries a few dozen bytes, and its
// length says how many. Both go through krb_wipe (wipe/wipe.h).
#ifndef K4_KERBEROS_WIPE_REC_H
#define K4_KERBEROS_WIPE_REC_H

#include "kerberos/krb.h"

namespace k4 {

// Wipes the length and the bytes it counts, up to the next multiple of 8
// (the cipher writes whole blocks). A length out of range says nothing of
// what was written: then every byte of the record is wiped. The record is
// all zero afterwards if nothing was written past what its length counts.
void krb_wipe_ktext(KTEXT_ST *t);

// Wipes every field of the credential, the session key always, and of the
// sealed ticket what krb_wipe_ktext wipes. A record nothing may have filled
// needs its ticket's length set to 0 first.
void krb_wipe_cred(CREDENTIALS *c);

}  // namespace k4

#endif

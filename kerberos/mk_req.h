// Internals of the request builder that the tests reach: read-only views of
// the builder's module storage (the authenticator scratch, the key
// schedule, the last clock reading), so a test can check that no key is left
// behind. Not part of the public interface in krb.h.
#ifndef K4_KERBEROS_MK_REQ_H
#define K4_KERBEROS_MK_REQ_H

#include "kerberos/krb.h"

namespace k4 {

// The authenticator scratch: all zero between calls.
const KTEXT_ST &mk_req_req_st();
// The session key's schedule: all zero between calls.
const des_key_schedule &mk_req_key_s();
// The clock reading put into the last authenticator.
const timeval &mk_req_tv_local();

}  // namespace k4

#endif

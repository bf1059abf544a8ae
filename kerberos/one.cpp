// The byte-order probe and the version byte of the last accepted private
// message: program-wide values that every message module reads or sets.
#include "kerberos/krb.h"

namespace k4 {

int krbONE = 1;
int private_msg_ver = 4;

}  // namespace k4

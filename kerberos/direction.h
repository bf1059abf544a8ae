// The direction rule of the private message: the side whose address, read
// as a signed number from its bytes as they stand, least significant first,
// is the smaller writes its time negated (on one address the ports, read
// likewise unsigned, decide), so that a message cannot be sent back to its
// sender as if it came from the other side. The writer (krb_mk_priv) and the
// reader (krb_rd_priv) both ask it, each naming the message's sender.
#ifndef K4_KERBEROS_DIRECTION_H
#define K4_KERBEROS_DIRECTION_H

#include "kerberos/krb.h"

namespace k4 {

// True when a message from sender to receiver carries its time negated.
bool time_negated(const sockaddr_in *sender, const sockaddr_in *receiver);

}  // namespace k4

#endif

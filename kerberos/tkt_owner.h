// Whose the ticket area is: the policy that only the user's own private
// area is used, since whoever can read it has the user's session keys and
// whoever can write it can plant tickets. Keeps no state; decides from what
// the backend said of the area (platform/area.h). Called by the area's
// lookup (tkt_lifecycle.cpp).
#ifndef K4_KERBEROS_TKT_OWNER_H
#define K4_KERBEROS_TKT_OWNER_H

#include "platform/area.h"

namespace k4 {

// Whether the area may be used: owned and made by this process's effective
// user (its maker keeps every right to an area it handed over) and, unless
// loose_mode (only its owner's right to remove it is asked), granting
// nothing to group or others. usable, or foreign, foreign_maker or
// loose_mode, each with a line on standard error under krb_debug saying
// whose it is, who made it or what its mode is.
area_reason tkt_check_owner(const area_owner &o, bool loose_mode);

}  // namespace k4

#endif

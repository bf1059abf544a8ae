// The ticket manager's list command: what the ticket area holds, a line for
// the principal and one for each ticket with its issue and expiry times,
// never a key; with -s only the exit status of a valid login.
#ifndef K4_TOOLS_TKTMGR_LIST_H
#define K4_TOOLS_TKTMGR_LIST_H

#include "tools/tktmgr/lifetime.h"

namespace tktmgr {

// Called as a main: argv[0] is "list", then the command's own arguments.
// Returns the exit status: 0 success, 1 failure (one-line message on
// standard error unless silent), 2 a usage error.
int cmd_list(int argc, char **argv);

// After a login, when standard error is a terminal or a lifetime was asked
// for (`asked`, else null): one line there saying what the area now holds,
// "got a ticket-granting ticket for alice@REALM, valid until DATE (lifetime
// 8h00m)", and what was asked for, since the KDC may grant less. Prints
// nothing when it holds none.
void announce_login(const asked_lifetime *asked);

// Reads the whole area of KERBEROS_TICKETS as list does, printing nothing:
// 0 readable, else the ticket store's status (76 no area or an empty one,
// 78 in use, 79 damaged).
int area_status();

}  // namespace tktmgr

#endif

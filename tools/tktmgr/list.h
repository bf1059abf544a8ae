// The ticket manager's list command: what the ticket area holds, a line for
// the principal and one for each ticket with its issue and expiry times,
// never a key; with -s only the exit status of a valid login.
#ifndef K4_TOOLS_TKTMGR_LIST_H
#define K4_TOOLS_TKTMGR_LIST_H

namespace tktmgr {

// Called as a main: argv[0] is "list", then the command's own arguments.
// Returns the exit status: 0 success, 1 failure (one-line message on
// standard error unless silent), 2 a usage error.
int cmd_list(int argc, char **argv);

}  // namespace tktmgr

#endif

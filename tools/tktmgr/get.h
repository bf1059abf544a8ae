// The ticket manager's get command: fetches one service ticket with the
// ticket area's ticket-granting ticket, saves it in the area and prints the
// service's key version.
#ifndef K4_TOOLS_TKTMGR_GET_H
#define K4_TOOLS_TKTMGR_GET_H

namespace tktmgr {

// Called as a main: argv[0] is "get", then the command's own arguments.
// Returns the exit status: 0 success, 1 failure (one-line message on
// standard error), 2 a usage error.
int cmd_get(int argc, char **argv);

}  // namespace tktmgr

#endif

// The ticket manager's create command: makes a fresh ticket area, readable
// and writable by its owner only, and prints the line that sets
// KERBEROS_TICKETS to its key for the shell asked for.
#ifndef K4_TOOLS_TKTMGR_CREATE_H
#define K4_TOOLS_TKTMGR_CREATE_H

namespace tktmgr {

// Called as a main: argv[0] is "create", then the command's own arguments.
// Returns the exit status: 0 success, 1 failure (one-line message on
// standard error; no area is left behind), 2 a usage error.
int cmd_create(int argc, char **argv);

}  // namespace tktmgr

#endif

// The ticket manager's destroy command: overwrites the area of
// KERBEROS_TICKETS with zero bytes and removes it.
#ifndef K4_TOOLS_TKTMGR_DESTROY_H
#define K4_TOOLS_TKTMGR_DESTROY_H

namespace tktmgr {

// Called as a main: argv[0] is "destroy", and nothing else. Returns the
// exit status: 0 success, 1 failure (one-line message on standard error),
// 2 a usage error.
int cmd_destroy(int argc, char **argv);

}  // namespace tktmgr

#endif

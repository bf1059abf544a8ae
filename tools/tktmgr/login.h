// The ticket manager's login command: obtains a ticket-granting ticket and
// writes it into the ticket area (through tf_replace of kerberos/tf_util.h).
#ifndef K4_TOOLS_TKTMGR_LOGIN_H
#define K4_TOOLS_TKTMGR_LOGIN_H

namespace tktmgr {

// Called as a main: argv[0] is "login", then the command's own arguments.
// Returns the exit status: 0 success, 1 failure (one-line message on
// standard error), 2 a usage error.
int cmd_login(int argc, char **argv);

}  // namespace tktmgr

#endif

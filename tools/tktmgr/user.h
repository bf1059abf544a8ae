// Who runs tktmgr, by the name the host gives the account: what login
// takes as the principal's name when none is given. user_posix.cpp or
// user_win.cpp, whichever the build picks.
#ifndef K4_TOOLS_TKTMGR_USER_H
#define K4_TOOLS_TKTMGR_USER_H

#include <string>

namespace tktmgr {

// The login name of the real user (the user database's entry of getuid(),
// on Windows USERNAME); empty when the host has none for it.
std::string user_login_name();

// The user's id for messages ("uid 1000"), or "your account" where the
// host has no such number.
std::string user_described();

}  // namespace tktmgr

#endif

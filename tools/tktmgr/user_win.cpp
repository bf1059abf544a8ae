// Who runs tktmgr, on Windows: the session's USERNAME, which Windows sets
// at logon to the account's name.
#include "tools/tktmgr/user.h"

#include <cstdlib>

namespace tktmgr {

/* see user.h */
std::string user_login_name()
{
    const char *name = std::getenv("USERNAME");
    return name != nullptr ? name : "";
}

/* see user.h */
std::string user_described() { return "your account"; }

}  // namespace tktmgr

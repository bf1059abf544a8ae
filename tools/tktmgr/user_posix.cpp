// Who runs tktmgr, on POSIX: from the user database, not LOGNAME or USER,
// which are the environment's to say: a program started with another
// user's should not take that name as its default.
#include "tools/tktmgr/user.h"

#include <pwd.h>
#include <unistd.h>

namespace tktmgr {

/* see user.h */
std::string user_login_name()
{
    const ::passwd *pw = ::getpwuid(::getuid());
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

/* see user.h */
std::string user_described() { return "uid " + std::to_string(::getuid()); }

}  // namespace tktmgr

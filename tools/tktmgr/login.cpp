// The login command, not yet available.
#include <cstdio>

#include "tools/tktmgr/login.h"

int
tktmgr_login(int, char **)
{
    std::fprintf(stderr, "tktmgr: login is not available yet\n");
    return 1;
}

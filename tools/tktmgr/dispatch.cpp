// The ticket manager's dispatch: picks the subcommand from the table of
// commands.h, which also gives the usage lines and --help; each subcommand
// is a file of its own. Every failure about the area is worded by
// report.cpp. Called by main.cpp, and by the tests' build of the commands.
#include <cstdio>
#include <cstring>

#include <k4/version.h>

#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/commands.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

/* see commands.h */
int run(int argc, char **argv)
{
    if (argc < 2)
        return usage_failure("no command given");
    report_stale_locks();
    const char *cmd = argv[1];
    if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
        write_help();
        return 0;
    }
    if (std::strcmp(cmd, "--version") == 0) {
        std::printf("tktmgr %s\n", K4_SUITE_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (const command *c = find_command(cmd); c != nullptr)
        return c->run(argc - 1, argv + 1);
    if (cmd[0] == '-')
        return usage_failure("unknown option %s", cmd);
    return usage_failure("unknown command \"%s\"", cmd);
}

}  // namespace tktmgr

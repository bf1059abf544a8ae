// tktmgr: the ticket manager. Picks the subcommand from the table of
// commands.h, which also gives the usage lines and --help; each subcommand
// is a file of its own. Every failure about the area is worded by
// report.cpp.
#include <cstdio>
#include <cstring>

#include <k4/version.h>

#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/commands.h"
#include "tools/tktmgr/report.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return tktmgr::usage_failure("no command given");
    tktmgr::report_stale_locks();
    const char *cmd = argv[1];
    if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
        tktmgr::write_help();
        return 0;
    }
    if (std::strcmp(cmd, "--version") == 0) {
        std::printf("tktmgr %s\n", K4_SUITE_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (const tktmgr::command *c = tktmgr::find_command(cmd); c != nullptr)
        return c->run(argc - 1, argv + 1);
    if (cmd[0] == '-')
        return tktmgr::usage_failure("unknown option %s", cmd);
    return tktmgr::usage_failure("unknown command \"%s\"", cmd);
}

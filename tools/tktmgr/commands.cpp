/* see commands.h */
#include "tools/tktmgr/commands.h"

#include <cstring>

#include "tools/tktmgr/create.h"
#include "tools/tktmgr/destroy.h"
#include "tools/tktmgr/list.h"
#include "tools/tktmgr/login.h"

namespace tktmgr {

namespace {

// The column at which --help starts what a command does.
constexpr int help_column = 9;

constexpr command table[] = {
    {"create", "[--size N] [--key K] [--shell sh|cmd|powershell]", cmd_create,
     "makes a ticket area of N bytes (default 4096, 8 to 65535) under the\n"
     "         key K (1 to 4294967295; default a fresh random key): a System V IPC\n"
     "         key, or on Windows the number in the section's name. Readable and\n"
     "         writable by its owner only. Prints KERBEROS_TICKETS=<key>, so that\n"
     "         eval \"$(tktmgr create)\" sets the variable (export it for other\n"
     "         programs); --shell cmd prints \"set KERBEROS_TICKETS=<key>\" for\n"
     "         cmd.exe's for /f, --shell powershell \"$env:KERBEROS_TICKETS = '<key>'\"\n"
     "         for Invoke-Expression. An existing area is never reused.\n"},
    {"login", "[-d|--debug] NAME[.INSTANCE][@REALM]", cmd_login,
     "asks the realm's KDC for a ticket-granting ticket and stores it.\n"
     "         -d, --debug  prints the library's traces of the KDC exchange on\n"
     "                      standard output.\n"},
    {"list", "[-s|--silent] [--utc]", cmd_list,
     "prints the area of KERBEROS_TICKETS: \"principal: NAME[.INST]@REALM\",\n"
     "         then one line a ticket:\n"
     "         SERVICE[.INSTANCE]@REALM issued DATE TIME ZONE, expires DATE TIME ZONE\n"
     "         (lifetime HhMMm), kvno V, ticket N bytes\n"
     "         (\"expired\" in place of \"expires\" once it has). Times are local\n"
     "         unless --utc is given; the session key is never shown.\n"
     "         -s, --silent  prints nothing; exit status 0 when the area holds a\n"
     "                      ticket-granting ticket of its principal's realm that\n"
     "                      has not expired, 1 otherwise.\n"},
    {"destroy", "", cmd_destroy, "overwrites the area of KERBEROS_TICKETS with zero bytes and removes it.\n"},
};

const char help_footer[] =
    "\n"
    "Every command takes the area's lock and fails at once when it is refused.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// "tktmgr NAME ARGS" after the lead, one line.
void write_usage_line(std::FILE *to, const char *lead, const char *name, const char *args)
{
    std::fprintf(to, "%stktmgr %s%s%s\n", lead, name, args[0] != '\0' ? " " : "", args);
}

}  // namespace

/* see commands.h */
std::span<const command> commands() { return table; }

/* see commands.h */
const command *find_command(const char *name)
{
    for (const command &c : table)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

/* see commands.h */
void write_usage(std::FILE *to)
{
    const char *lead = "usage: ";
    for (const command &c : table) {
        write_usage_line(to, lead, c.name, c.usage);
        lead = "       ";
    }
    write_usage_line(to, lead, "-h|--help", "");
    write_usage_line(to, lead, "--version", "");
}

/* see commands.h */
void write_help()
{
    write_usage(stdout);
    std::fputc('\n', stdout);
    for (const command &c : table)
        std::printf("%-*s%s", help_column, c.name, c.help);
    std::fputs(help_footer, stdout);
}

}  // namespace tktmgr

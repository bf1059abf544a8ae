/* see commands.h */
#include "tools/tktmgr/commands.h"

#include <cstring>

#include "tools/tktmgr/create.h"
#include "tools/tktmgr/destroy.h"
#include "tools/tktmgr/get.h"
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
     "         writable by its owner only. Prints\n"
     "         \"KERBEROS_TICKETS=<key>; export KERBEROS_TICKETS;\", so that\n"
     "         eval \"$(tktmgr create)\" sets and exports the variable;\n"
     "         --shell cmd prints \"set KERBEROS_TICKETS=<key>\" for\n"
     "         cmd.exe's for /f, --shell powershell \"$env:KERBEROS_TICKETS = '<key>'\"\n"
     "         for Invoke-Expression. An existing area is never reused.\n"},
    {"login", "[-d|--debug] [-l|--lifetime TIME] [NAME[.INSTANCE][@REALM]]", cmd_login,
     "asks the realm's KDC for a ticket-granting ticket and stores it, in\n"
     "         place of what the area held. NAME defaults to the area's principal,\n"
     "         else to your login name; the realm to the local realm.\n"
     "         -d, --debug  prints the library's traces of the KDC exchange on\n"
     "                      standard output.\n"
     "         -l, --lifetime TIME  asks for this lifetime (10h, 90m, 1h30m, 1:30,\n"
     "                      or minutes; at most 21h15m) instead of 8h, and\n"
     "                      says what the KDC granted.\n"},
    {"get", "[-d|--debug] SERVICE[.INSTANCE][@REALM]", cmd_get,
     "asks the KDC for a ticket for the service with the area's\n"
     "         ticket-granting ticket, adds it to the area and prints\n"
     "         \"SERVICE[.INSTANCE]@REALM: kvno V\", the service's key version.\n"
     "         The realm defaults to the local realm.\n"
     "         -d, --debug  as for login.\n"},
    {"list", "[-s|--silent] [--utc]", cmd_list,
     "prints the area of KERBEROS_TICKETS: \"ticket area: KERBEROS_TICKETS=K\n"
     "         (N bytes)\", \"principal: NAME[.INST]@REALM\", then one line a ticket:\n"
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
    // The blank before the arguments is written only when there are some, so destroy's line ends
    // right after the name. args is read at once and so must be "" rather than null.
    std::fprintf(to, "%stktmgr %s%s%s\n", lead, name, args[0] != '\0' ? " " : "", args);
}

}  // namespace

/* see commands.h */
std::span<const command> commands() { return table; }

/* see commands.h */
const command *find_command(const char *name)
{
    // The whole name must match, case included; an abbreviation such as "dest" finds nothing. The
    // pointer returned is to a row of the static table, so it stays valid and is never freed.
    for (const command &c : table)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    // -h and --help have no row either, so they end here like an unknown name.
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
    // "list" is followed by five blanks, "destroy" by two, so each text starts in the same column.
    for (const command &c : table)
        std::printf("%-*s%s", help_column, c.name, c.help);
    std::fputs(help_footer, stdout);
}

}  // namespace tktmgr

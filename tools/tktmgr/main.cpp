// tktmgr: the ticket manager. Creates a ticket area (platform/area.h: a
// System V segment, or a section on Windows) and destroys it after overwriting it with zero bytes, and hands
// list and login to list.cpp and login.cpp. Making, reading, locking, wiping
// and removing go through the library's ticket store (kerberos/tf_util.h),
// so the area's bytes and its lock have one owner; every failure about the
// area is worded by report.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/list.h"
#include "tools/tktmgr/login.h"
#include "tools/tktmgr/report.h"

namespace {

constexpr unsigned long DEFAULT_SIZE = 4096;
constexpr unsigned long MAX_SIZE = 65535;  // buf_size is a 16-bit field

const char help_text[] =
    "\n"
    "create   makes a ticket area of N bytes (default 4096, 8 to 65535) under the\n"
    "         key K (1 to 4294967295; default a fresh random key): a System V IPC\n"
    "         key, or on Windows the number in the section's name. Readable and\n"
    "         writable by its owner only. Prints KERBEROS_TICKETS=<key>, so that\n"
    "         eval \"$(tktmgr create)\" sets the variable (export it for other\n"
    "         programs); --shell cmd prints \"set KERBEROS_TICKETS=<key>\" for\n"
    "         cmd.exe's for /f, --shell powershell \"$env:KERBEROS_TICKETS = '<key>'\"\n"
    "         for Invoke-Expression. An existing area is never reused.\n"
    "login    asks the realm's KDC for a ticket-granting ticket and stores it.\n"
    "         -d, --debug  prints the library's traces of the KDC exchange on\n"
    "                      standard output.\n"
    "list     prints the area of KERBEROS_TICKETS: \"principal: NAME[.INST]@REALM\",\n"
    "         then one line a ticket:\n"
    "         SERVICE[.INSTANCE]@REALM issued DATE TIME ZONE, expires DATE TIME ZONE\n"
    "         (lifetime HhMMm), kvno V, ticket N bytes\n"
    "         (\"expired\" in place of \"expires\" once it has). Times are local\n"
    "         unless --utc is given; the session key is never shown.\n"
    "         -s, --silent  prints nothing; exit status 0 when the area holds a\n"
    "                      ticket-granting ticket of its principal's realm that\n"
    "                      has not expired, 1 otherwise.\n"
    "destroy  overwrites the area of KERBEROS_TICKETS with zero bytes and removes it.\n"
    "\n"
    "Every command takes the area's lock and fails at once when it is refused.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// An option's value that is not one: a usage error.
int bad_value(const char *what, const char *text)
{
    return k4::usage_failure("%s, not \"%s\"", what, text);
}

// A decimal number in lo..hi, all of the text; 0 when it is not one.
bool parse_number(const char *text, unsigned long long lo, unsigned long long hi, unsigned long long *out)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// What each shell needs to set the variable: a POSIX shell's eval, cmd.exe's
// for /f, PowerShell's Invoke-Expression.
struct shell_line {
    const char *name;
    const char *format;
};
constexpr shell_line shell_lines[] = {{"sh", "KERBEROS_TICKETS=%lu\n"},
                                      {"cmd", "set KERBEROS_TICKETS=%lu\n"},
                                      {"powershell", "$env:KERBEROS_TICKETS = '%lu'\n"}};

int cmd_create(int argc, char **argv)
{
    unsigned long long size = DEFAULT_SIZE;
    unsigned long long key = 0;
    const shell_line *shell = &shell_lines[0];
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--shell") == 0 && i + 1 < argc) {
            const char *name = argv[++i];
            shell = nullptr;
            for (const shell_line &l : shell_lines)
                if (std::strcmp(l.name, name) == 0)
                    shell = &l;
            if (shell == nullptr)
                return bad_value("--shell wants sh, cmd or powershell", name);
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!parse_number(argv[++i], k4::TKT_HDR_SZ, MAX_SIZE, &size))
                return bad_value("--size wants a number from 8 to 65535", argv[i]);
        } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            if (!parse_number(argv[++i], 1, 0xffffffffull, &key))
                return bad_value("--key wants a number from 1 to 4294967295", argv[i]);
        } else if ((std::strcmp(argv[i], "--size") == 0 || std::strcmp(argv[i], "--key") == 0 ||
                    std::strcmp(argv[i], "--shell") == 0) &&
                   i + 1 == argc) {
            return k4::usage_failure("create: %s wants a value", argv[i]);
        } else {
            return k4::unexpected_argument("create", argv[i]);
        }
    }

    // Until its key is out, nobody can name the new area: a Ctrl-C in
    // between would leave a segment that stays for good.
    tktmgr::held_signals held;
    auto k = static_cast<uint32_t>(key);
    switch (k4::tf_create(size, &k)) {
    case k4::area_made::made:
        break;
    case k4::area_made::key_taken:
        return k4::report_failure("a ticket area with key %llu exists already", key);
    case k4::area_made::not_attached:
        return k4::report_failure("cannot attach the new ticket area: %s", std::strerror(errno));
    case k4::area_made::in_use:
        return k4::report_failure("the new ticket area is in use already");
    case k4::area_made::not_made:
        return k4::report_failure("cannot create a ticket area: %s", std::strerror(errno));
    }
    if (std::printf(shell->format, static_cast<unsigned long>(k)) < 0 || std::fflush(stdout) != 0) {
        int e = errno;
        const auto shown = static_cast<unsigned long>(k);
        if (k4::tf_remove_new(k) == k4::KSUCCESS)
            return k4::report_failure("cannot write the new area's key %lu to standard output (%s); the area is "
                                      "removed again",
                                      shown, std::strerror(e));
        return k4::report_failure("cannot write the new area's key %lu to standard output (%s), nor remove the "
                                  "area again; remove it with: ipcrm -M %lu",
                                  shown, std::strerror(e), shown);
    }
    return 0;
}

int cmd_destroy(int argc, char **argv)
{
    if (argc != 1)
        return k4::unexpected_argument("destroy", argv[1]);
    k4::named_area area;
    if (!k4::find_named_area(&area, true))
        return k4::exit_failure;
    switch (int r = k4::tf_destroy()) {
    case k4::KSUCCESS:
        return 0;
    case k4::NO_TKT_FIL:
        return k4::area_unusable(area.key);
    case k4::KFAILURE:
        return k4::report_failure("cannot remove the ticket area with key %lu: %s",
                                  static_cast<unsigned long>(area.key), std::strerror(errno));
    default:
        return k4::area_failure(r, area.key);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return k4::usage_failure("no command given");
    tktmgr::report_stale_locks();
    const char *cmd = argv[1];
    if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
        k4::usage_help(help_text);
        return 0;
    }
    if (std::strcmp(cmd, "create") == 0)
        return cmd_create(argc - 1, argv + 1);
    if (std::strcmp(cmd, "list") == 0)
        return tktmgr_list(argc - 1, argv + 1);
    if (std::strcmp(cmd, "destroy") == 0)
        return cmd_destroy(argc - 1, argv + 1);
    if (std::strcmp(cmd, "login") == 0)
        return tktmgr_login(argc - 1, argv + 1);
    if (cmd[0] == '-')
        return k4::usage_failure("unknown option %s", cmd);
    return k4::usage_failure("unknown command \"%s\"", cmd);
}

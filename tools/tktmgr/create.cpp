/* see create.h */
// The area is made by the library's ticket store (kerberos/tf_util.h), which
// alone knows its bytes and its lock.
#include "tools/tktmgr/create.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tkt_lifecycle.h"
#include "kerberos/tkt_record.h"
#include "kerberos/tkt_source.h"
#include "tools/tktmgr/held.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

namespace {

// An option's value that is not one: a usage error.
int bad_value(const char *what, const char *text) { return usage_failure("%s, not \"%s\"", what, text); }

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
// for /f, PowerShell's Invoke-Expression. A POSIX shell's line exports it
// too: a variable that is only set reaches no program the shell starts.
struct shell_line {
    const char *name;
    const char *format;
};
constexpr shell_line shell_lines[] = {{"sh", "KERBEROS_TICKETS=%lu; export KERBEROS_TICKETS;\n"},
                                      {"cmd", "set KERBEROS_TICKETS=%lu\n"},
                                      {"powershell", "$env:KERBEROS_TICKETS = '%lu'\n"}};

// The shell's line for the new area's key k. An area whose key could not be
// given to anyone is removed again, or the backend's way to remove it by
// hand is told. Returns the exit status.
int print_key(const shell_line *shell, uint32_t k)
{
    if (std::printf(shell->format, static_cast<unsigned long>(k)) >= 0 && std::fflush(stdout) == 0)
        return 0;
    int e = errno;
    const auto shown = static_cast<unsigned long>(k);
    if (k4::tkt_remove_new(k) == k4::KSUCCESS)
        return report_failure(
            "cannot write the new area's key %lu to standard output (%s); the area is "
            "removed again",
            shown, std::strerror(e));
    char removal[128];
    std::snprintf(removal, sizeof removal, k4::tkt_backend().removal, shown);
    return report_failure(
        "cannot write the new area's key %lu to standard output (%s), nor remove the "
        "area again; remove it with: %s",
        shown, std::strerror(e), removal);
}

}  // namespace

/* see create.h */
int cmd_create(int argc, char **argv)
{
    unsigned long long size = area_size_default;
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
            if (!parse_number(argv[++i], k4::TKT_HDR_SZ, area_size_max, &size))
                return bad_value("--size wants a number from 8 to 65535", argv[i]);
        } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            if (!parse_number(argv[++i], 1, 0xffffffffull, &key))
                return bad_value("--key wants a number from 1 to 4294967295", argv[i]);
        } else if ((std::strcmp(argv[i], "--size") == 0 || std::strcmp(argv[i], "--key") == 0 ||
                    std::strcmp(argv[i], "--shell") == 0) &&
                   i + 1 == argc) {
            return usage_failure("create: %s wants a value", argv[i]);
        } else {
            return unexpected_argument("create", argv[i]);
        }
    }

    // Until its key is out, nobody can name the new area: a Ctrl-C in
    // between would leave a segment that stays for good.
    held_signals held;
    auto k = static_cast<uint32_t>(key);
    switch (k4::tkt_create(size, &k)) {
    case k4::area_made::made:
        break;
    case k4::area_made::key_taken:
        return report_failure("a ticket area with key %llu exists already", key);
    case k4::area_made::not_attached:
        return report_failure("cannot attach the new ticket area: %s", std::strerror(errno));
    case k4::area_made::in_use:
        return report_failure("the new ticket area is in use already");
    case k4::area_made::not_made:
        return report_failure("cannot create a ticket area: %s", std::strerror(errno));
    }
    return print_key(shell, k);
}

}  // namespace tktmgr

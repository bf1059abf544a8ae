// tktmgr: the ticket manager. Creates a ticket area (a System V shared memory
// segment), lists what it holds without ever showing a key, and destroys it
// after overwriting it with zero bytes. Making, reading, locking, wiping and
// removing go through the library's ticket store (kerberos/tf_util.h), so
// the area's bytes and its lock have one owner; login lives in login.cpp.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "platform/area.h"
#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/login.h"

namespace {

constexpr unsigned long DEFAULT_SIZE = 4096;
constexpr unsigned long MAX_SIZE = 65535;  // buf_size is a 16-bit field

const char usage_text[] =
    "usage: tktmgr create [--size N] [--key K]\n"
    "       tktmgr list\n"
    "       tktmgr destroy\n"
    "       tktmgr login NAME[.INSTANCE][@REALM]\n"
    "       tktmgr --help\n"
    "\n"
    "create   makes a ticket area of N bytes (default 4096, 8 to 65535) under the\n"
    "         System V IPC key K (1 to 4294967295; default a fresh random key),\n"
    "         readable and writable by its owner only, and prints\n"
    "         KERBEROS_TICKETS=<key>, so that eval \"$(tktmgr create)\" sets the\n"
    "         variable (export it for other programs). An existing area is never\n"
    "         reused.\n"
    "list     prints the area of KERBEROS_TICKETS: a line \"principal: NAME[.INST]\",\n"
    "         then one line a credential:\n"
    "         SERVICE[.INSTANCE]@REALM issued YYYY-MM-DD HH:MM:SS UTC lifetime L kvno V ticket N bytes\n"
    "         (lifetime in units of 5 minutes; the session key is never shown).\n"
    "destroy  overwrites the area of KERBEROS_TICKETS with zero bytes and removes it.\n"
    "login    asks the realm's KDC for a ticket-granting ticket and stores it.\n"
    "\n"
    "Every command takes the area's lock and fails at once when it is refused.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

int
usage()
{
    std::fputs(usage_text, stderr);
    return 2;
}

[[gnu::format(printf, 1, 2)]] int
fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fputs("tktmgr: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    return 1;
}

// An option's value that is not one: a usage error.
int
bad_value(const char *what, const char *text)
{
    std::fprintf(stderr, "tktmgr: %s, not \"%s\"\n", what, text);
    return usage();
}

// A decimal number in lo..hi, all of the text; 0 when it is not one.
bool
parse_number(const char *text, unsigned long long lo, unsigned long long hi, unsigned long long *out)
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

// What a store status means to the person at the terminal.
int
store_failure(int code)
{
    switch (code) {
    case k4::NO_TKT_FIL:
        return fail("the ticket area holds no tickets");
    case k4::TKT_FIL_LCK:
        return fail("the ticket area is in use; try again later");
    case k4::TKT_FIL_FMT:
        return fail("the ticket area is damaged (bad format)");
    default:
        return fail("%s", k4::krb_err_text(code));
    }
}

// The key that KERBEROS_TICKETS names, or a message and 0.
const char *
named_key(uint32_t *key)
{
    const char *value = std::getenv("KERBEROS_TICKETS");
    if (value == nullptr) {
        fail("KERBEROS_TICKETS is not set");
        return nullptr;
    }
    *key = k4::tkt_key(value);
    return value;
}

// The area that KERBEROS_TICKETS names, when it is there and the user's own;
// 0, or 1 after a message saying what is wrong.
int
named_area()
{
    uint32_t key = 0;
    const char *value = named_key(&key);
    if (value == nullptr)
        return 1;
    k4::area_view view{};
    k4::area_owner owner{};
    switch (k4::tkt_area(&view, &owner)) {
    case k4::KSUCCESS:
        return 0;
    case k4::TKT_FIL_ACC:
        return fail("%s", tktmgr::refusal_text(owner).c_str());
    default:
        return fail("no ticket area with key %lu (KERBEROS_TICKETS=%s)", static_cast<unsigned long>(key), value);
    }
}

int
cmd_create(int argc, char **argv)
{
    unsigned long long size = DEFAULT_SIZE;
    unsigned long long key = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (!parse_number(argv[++i], k4::TKT_HDR_SZ, MAX_SIZE, &size))
                return bad_value("--size wants a number from 8 to 65535", argv[i]);
        } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            if (!parse_number(argv[++i], 1, 0xffffffffull, &key))
                return bad_value("--key wants a number from 1 to 4294967295", argv[i]);
        } else {
            return usage();
        }
    }

    auto k = static_cast<uint32_t>(key);
    switch (k4::tf_create(size, &k)) {
    case 0:
        break;
    case 1:
        return fail("a ticket area with key %llu exists already", key);
    case -2:
        return fail("cannot attach the new ticket area: %s", std::strerror(errno));
    case -3:
        return fail("the new ticket area is in use already");
    default:
        return fail("cannot create a ticket area: %s", std::strerror(errno));
    }
    std::printf("KERBEROS_TICKETS=%lu\n", static_cast<unsigned long>(k));
    return 0;
}

// One credential's line; never its key.
std::string
cred_line(const k4::CREDENTIALS &c)
{
    char when[64] = "?";
    std::time_t t = static_cast<std::time_t>(c.issue_date);
    std::tm tm{};
    if (gmtime_r(&t, &tm) != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    char line[256];
    std::snprintf(line, sizeof line, "%s%s%s@%s issued %s lifetime %d kvno %d ticket %d bytes\n", c.service,
                  c.instance[0] != '\0' ? "." : "", c.instance, c.realm, when, c.lifetime, c.kvno,
                  c.ticket_st.length);
    return line;
}

int
cmd_list(int argc, char **)
{
    if (argc != 1)
        return usage();
    if (named_area() != 0)
        return 1;
    // Everything is gathered under the lock and printed after it is
    // released, so a slow reader of our output never holds up the client.
    k4::CREDENTIALS c;
    std::string out;
    int r = 0;
    {
        // A Ctrl-C now would leave the lock held for good.
        tktmgr::held_signals held;
        r = k4::tf_init("", 0);
        if (r != 0)
            return store_failure(r);
        if (unsigned hold = tktmgr::test_hold_seconds(); hold != 0)
            sleep(hold);
        if ((r = k4::tf_get_pname(c.pname)) != 0 || (r = k4::tf_get_pinst(c.pinst)) != 0)
            return store_failure(r);
        out = std::string("principal: ") + c.pname + (c.pinst[0] != '\0' ? "." : "") + c.pinst + "\n";
        while ((r = k4::tf_get_cred(&c)) == 0)
            out += cred_line(c);
        k4::tf_close();
    }
    std::memset(c.session, 0, sizeof c.session);
    if (r != -1)
        return store_failure(r);
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write the list: %s", std::strerror(errno));
}

int
cmd_destroy(int argc, char **)
{
    if (argc != 1)
        return usage();
    uint32_t key = 0;
    const char *value = named_key(&key);
    if (value == nullptr)
        return 1;
    switch (int r = k4::tf_destroy()) {
    case k4::KSUCCESS:
        return 0;
    case k4::NO_TKT_FIL:
        return fail("no ticket area with key %lu (KERBEROS_TICKETS=%s)", static_cast<unsigned long>(key), value);
    case k4::TKT_FIL_ACC: {
        k4::area_view view{};
        k4::area_owner owner{};
        (void)k4::tkt_area(&view, &owner);
        return fail("%s", tktmgr::refusal_text(owner).c_str());
    }
    case k4::KFAILURE:
        return fail("cannot remove the ticket area: %s", std::strerror(errno));
    default:
        return store_failure(r);
    }
}

}  // namespace

int
main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    tktmgr::report_stale_locks();
    const char *cmd = argv[1];
    if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (std::strcmp(cmd, "create") == 0)
        return cmd_create(argc - 1, argv + 1);
    if (std::strcmp(cmd, "list") == 0)
        return cmd_list(argc - 1, argv + 1);
    if (std::strcmp(cmd, "destroy") == 0)
        return cmd_destroy(argc - 1, argv + 1);
    if (std::strcmp(cmd, "login") == 0)
        return tktmgr_login(argc - 1, argv + 1);
    return usage();
}

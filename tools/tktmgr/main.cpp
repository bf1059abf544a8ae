// tktmgr: the ticket manager. Creates a ticket area (a System V shared memory
// segment), lists what it holds without ever showing a key, and destroys it
// after overwriting it with zero bytes. Reading and locking go through the
// library's ticket store (kerberos/tf_util.h), so the area's format and its
// lock have one implementation; login lives in login.cpp.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "kerberos/bytes.h"
#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "platform/area.h"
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

// The area that KERBEROS_TICKETS names, or a message and null.
unsigned char *
named_area(std::size_t *size, uint32_t *key)
{
    const char *value = std::getenv("KERBEROS_TICKETS");
    if (value == nullptr) {
        fail("KERBEROS_TICKETS is not set");
        return nullptr;
    }
    *key = k4::tkt_key(value);
    unsigned char *base = k4::tkt_ptr(size);
    if (base == nullptr)
        fail("no ticket area with key %lu (KERBEROS_TICKETS=%s)", static_cast<unsigned long>(*key), value);
    return base;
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

    int shmid = -1;
    if (key != 0) {
        shmid = shmget(static_cast<key_t>(static_cast<uint32_t>(key)), size, IPC_CREAT | IPC_EXCL | 0600);
        if (shmid < 0 && errno == EEXIST)
            return fail("a ticket area with key %llu exists already", key);
    } else {
        std::random_device rd;
        std::uniform_int_distribution<uint32_t> pick(1, 0x7fffffff);
        for (int tries = 0; tries < 100 && shmid < 0; tries++) {
            key = pick(rd);
            shmid = shmget(static_cast<key_t>(key), size, IPC_CREAT | IPC_EXCL | 0600);
            if (shmid < 0 && errno != EEXIST)
                break;
        }
    }
    if (shmid < 0)
        return fail("cannot create a ticket area: %s", std::strerror(errno));

    k4::area_view view{};
    if (!k4::area_attach(static_cast<uint32_t>(key), &view) || view.size < k4::TKT_HDR_SZ) {
        int e = errno;
        shmctl(shmid, IPC_RMID, nullptr);
        return fail("cannot attach the new ticket area: %s", std::strerror(e));
    }
    // Fresh segments are zero-filled, so the lock is free; take it anyway so
    // that nobody who guessed the key reads a half-written header.
    if (!k4::lock_tkt(view.base, 1)) {
        shmctl(shmid, IPC_RMID, nullptr);
        return fail("the new ticket area is in use already");
    }
    k4::wr_cursor h = k4::wr_open(view.base, k4::TKT_SEMA_OFF, 1);
    k4::wr_u16(&h, static_cast<uint16_t>(size));  // buf_size
    k4::wr_u16(&h, 0);                             // dummy
    k4::wr_u16(&h, static_cast<uint16_t>(k4::TKT_HDR_SZ));  // eof_ptr: empty
    k4::unlock_tkt(view.base);
    std::printf("KERBEROS_TICKETS=%llu\n", key);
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
    std::size_t size = 0;
    uint32_t key = 0;
    if (named_area(&size, &key) == nullptr)
        return 1;
    // Everything is gathered under the lock and printed after it is
    // released, so a slow reader of our output never holds up the client.
    k4::CREDENTIALS c;
    int r = k4::tf_init("", 0);
    if (r != 0)
        return store_failure(r);
    if ((r = k4::tf_get_pname(c.pname)) != 0 || (r = k4::tf_get_pinst(c.pinst)) != 0)
        return store_failure(r);
    std::string out = std::string("principal: ") + c.pname + (c.pinst[0] != '\0' ? "." : "") + c.pinst + "\n";
    while ((r = k4::tf_get_cred(&c)) == 0)
        out += cred_line(c);
    k4::tf_close();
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
    std::size_t size = 0;
    uint32_t key = 0;
    unsigned char *base = named_area(&size, &key);
    if (base == nullptr)
        return 1;
    int shmid = shmget(static_cast<key_t>(key), 0, 0);
    if (shmid < 0)
        return fail("no ticket area with key %lu", static_cast<unsigned long>(key));
    if (!k4::lock_tkt(base, 1))
        return store_failure(k4::TKT_FIL_LCK);
    // Removed first: if that is refused the area stays whole and usable.
    if (shmctl(shmid, IPC_RMID, nullptr) < 0) {
        int e = errno;
        k4::unlock_tkt(base);
        return fail("cannot remove the ticket area: %s", std::strerror(e));
    }
    // Whoever is still attached sees zero bytes from here on; the lock word
    // goes last, when the writer's hold is released.
    volatile unsigned char *p = base;
    for (std::size_t i = 0; i < size; i++) {
        if (i != k4::TKT_SEMA_OFF && i != k4::TKT_SEMA_OFF + 1)
            p[i] = 0;
    }
    k4::unlock_tkt(base);
    return 0;
}

}  // namespace

int
main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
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

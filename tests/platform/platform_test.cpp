// The platform's socket and name-service layer: the hosts and services
// tables, the reader of configuration files, the read set and select,
// writes that never raise SIGPIPE, the error print and the address helpers.
#include <gtest/gtest.h>

#include "kerberos/krb.h"
#include "platform/conf_file.h"
#include "platform/names.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

// The C library's byte-order macros would hide the platform's functions.
#undef htonl
#undef ntohl
#undef htons
#undef ntohs

using k4test::capture;
using k4test::captured;
using k4test::env_setting;
using k4test::temp_dir;

namespace {

std::string dotted(const k4::hostent *h)
{
    const unsigned char *a = reinterpret_cast<const unsigned char *>(h->h_addr_list[0]);
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// ------------------------------------------------------------ host table

const char *const hosts_file =
    "# comment line 10.0.0.1 commented\n"
    "127.0.0.9   KDC-One.Example.ORG kdc1   # trailing comment\n"
    "not-an-address  badline\n"
    "127.0.0.300 toolarge\n"
    "127.0.0.10  kdc1 second-match\n"
    "127.0.0.12\n"
    "\t127.0.0.13\tTabbed\tother\n";

struct host_case {
    const char *name;
    const char *h_name;  // null: not found
    const char *address;
};

TEST(Hosts, TableLookups)
{
    temp_dir d;
    std::string overlong = "127.0.0.20 " + std::string(2000, 'a') + " overlong-alias\n";
    env_setting hosts("KRB_HOSTS", d.write("hosts", hosts_file + overlong + "127.0.0.11 last").c_str());
    const host_case cases[] = {
        {"kdc-one.example.org", "KDC-One.Example.ORG", "127.0.0.9"},  // case ignored, kept as written
        {"KDC1", "KDC-One.Example.ORG", "127.0.0.9"},                 // an alias; the first match wins
        {"kdc", nullptr, nullptr},                                    // a prefix of a name is no match
        {"second-match", "kdc1", "127.0.0.10"},
        {"tabbed", "Tabbed", "127.0.0.13"},
        {"OTHER", "Tabbed", "127.0.0.13"},
        {"last", "last", "127.0.0.11"},           // the last line has no line end
        {"127.0.0.2", "127.0.0.2", "127.0.0.2"},  // a dotted quad is itself
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
        {"badline", nullptr, nullptr},  // its address is no address
        {"toolarge", nullptr, nullptr},
        {"overlong-alias", nullptr, nullptr},  // a line too long is skipped whole
        {"commented", nullptr, nullptr},
        {"10.0.0.1x", nullptr, nullptr},
        {"127.0.0.256", nullptr, nullptr},  // no quad, and not in the table
        {"127.0.0", nullptr, nullptr},
        {"127.0.0.1.", nullptr, nullptr},
        {"1270.0.0.1", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"missing", nullptr, nullptr},
    };
    for (const host_case &c : cases) {
        k4::hostent *h = k4::gethostbyname(c.name);
        if (c.h_name == nullptr) {
            EXPECT_EQ(h, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_STREQ(h->h_name, c.h_name) << c.name;
        EXPECT_EQ(h->h_addrtype, 2);
        EXPECT_EQ(h->h_length, 4);
        EXPECT_EQ(dotted(h), c.address) << c.name;
        EXPECT_EQ(h->h_addr_list[1], nullptr);
    }
    EXPECT_EQ(k4::gethostbyname(nullptr), nullptr);
}

TEST(Hosts, RecordIsStaticAndOverwritten)
{
    temp_dir d;
    env_setting hosts("KRB_HOSTS", d.write("hosts", hosts_file).c_str());
    k4::hostent *a = k4::gethostbyname("kdc1");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->h_aliases[0], "kdc1");
    EXPECT_EQ(a->h_aliases[1], nullptr);
    k4::hostent *b = k4::gethostbyname("tabbed");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->h_name, "Tabbed");
}

TEST(Hosts, UnreadableTableFindsNothing)
{
    temp_dir d;
    env_setting hosts("KRB_HOSTS", (d.path() + "/absent").c_str());
    EXPECT_EQ(k4::gethostbyname("localhost"), nullptr) << "no resolver is asked";
    EXPECT_NE(k4::gethostbyname("127.0.0.1"), nullptr);
}

TEST(Hosts, ResolverWithoutTable)
{
    env_setting hosts("KRB_HOSTS", nullptr);
    k4::hostent *h = k4::gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_length, 4);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(h->h_addr_list[0])[0], 127) << "IPv4 only";
}

// --------------------------------------------------------- service table

struct service_case {
    const char *name;
    const char *proto;
    int port;  // 0: not found
};

TEST(Services, TableLookups)
{
    temp_dir d;
    env_setting services("KRB_SERVICES", d.write("services",
                                                 "# name port/proto aliases\n"
                                                 "kerberos   750/udp  kdc krb4   # the KDC\n"
                                                 "kerberos   88/tcp\n"
                                                 "Kerberos   99/udp\n"
                                                 "bad        70000/udp\n"
                                                 "bad2       x/udp\n"
                                                 "bad3       0/udp\n"
                                                 "bad4       /udp\n"
                                                 "quendel    4711/tcp\n"
                                                 "orphan\n"
                                                 "last       65535/udp")
                                             .c_str());
    const service_case cases[] = {
        {"kerberos", "udp", 750}, {"kdc", "udp", 750},    {"krb4", "udp", 750},     {"kerberos", "tcp", 88},
        {"Kerberos", "udp", 99},  {"KERBEROS", "udp", 0}, {"quendel", "tcp", 4711}, {"quendel", "udp", 0},
        {"bad", "udp", 0},        {"bad2", "udp", 0},     {"bad3", "udp", 0},       {"bad4", "udp", 0},
        {"orphan", "udp", 0},     {"last", "udp", 65535}, {"missing", "udp", 0},    {"", "udp", 0},
    };
    for (const service_case &c : cases) {
        k4::servent *s = k4::getservbyname(c.name, c.proto);
        if (c.port == 0) {
            EXPECT_EQ(s, nullptr) << c.name << "/" << c.proto;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.name << "/" << c.proto;
        // s_port holds the port in network order: its two bytes in memory
        // are the high byte, then the low byte.
        uint16_t stored = static_cast<uint16_t>(s->s_port);
        unsigned char b[2];
        std::memcpy(b, &stored, 2);
        EXPECT_EQ(b[0] * 256 + b[1], c.port) << c.name;
        EXPECT_EQ(k4::ntohs(stored), c.port);
        EXPECT_STREQ(s->s_proto, c.proto);
    }
    k4::servent *k = k4::getservbyname("kdc", "udp");
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->s_name, "kerberos");
    EXPECT_STREQ(k->s_aliases[0], "kdc");
    EXPECT_STREQ(k->s_aliases[1], "krb4");
    EXPECT_EQ(k->s_aliases[2], nullptr);
}

TEST(Services, SystemDatabaseWithoutTable)
{
    env_setting services("KRB_SERVICES", nullptr);
    if (access("/etc/services", R_OK) != 0)
        GTEST_SKIP() << "no /etc/services here";
    k4::servent *s = k4::getservbyname("domain", "udp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(k4::ntohs(static_cast<uint16_t>(s->s_port)), 53);
    EXPECT_EQ(k4::getservbyname("no-such-service-here", "udp"), nullptr);
}

// ------------------------------------------------------ table line reading

// How both tables read their lines: by their real length, so that a NUL byte
// or an overlong line costs that line alone, with the limit of 1024
// characters before the line end ("\n" or "\r\n").
enum class table_kind { hosts, services };

// A line of the table naming `name` with record number n (address 10.0.0.n,
// or port 1000 + n), padded with one more alias to exactly `length`
// characters when length is given.
std::string table_line(table_kind kind, int n, const std::string &name, std::size_t length = 0)
{
    // Appended piece by piece: g++ 12 at -O3 warns falsely of an overlapping
    // copy in a chain of operator+ on temporaries.
    std::string line;
    if (kind == table_kind::hosts) {
        line += "10.0.0.";
        line += std::to_string(n);
        line += ' ';
        line += name;
    } else {
        line += name;
        line += ' ';
        line += std::to_string(1000 + n);
        line += "/udp";
    }
    if (length > line.size() + 1) {
        line += ' ';
        line.append(length - line.size(), 'p');
    }
    return line;
}

struct line_expectation {
    const char *name;
    int n;  // 0: not found
};

struct line_case {
    const char *what;
    // Builds the table text for a kind.
    std::string (*table)(table_kind);
    std::vector<line_expectation> lookups;
};

const std::string nul(1, '\0');

const line_case line_cases[] = {
    {"NUL inside a line",
     [](table_kind k) { return table_line(k, 1, "bad") + nul + "x\n" + table_line(k, 2, "good") + "\n"; },
     {{"bad", 0}, {"x", 0}, {"good", 2}}},
    {"NUL at the end of a line",
     [](table_kind k) { return table_line(k, 1, "bad") + nul + "\n" + table_line(k, 2, "good") + "\n"; },
     {{"bad", 0}, {"good", 2}}},
    {"NUL alone on a line", [](table_kind k) { return nul + "\n" + table_line(k, 2, "good"); }, {{"good", 2}}},
    {"NUL on the last line, no line end",
     [](table_kind k) { return table_line(k, 2, "good") + "\n" + table_line(k, 1, "bad") + nul; },
     {{"bad", 0}, {"good", 2}}},
    {"a line at the limit",
     [](table_kind k) { return table_line(k, 1, "limit", 1024) + "\n" + table_line(k, 2, "good") + "\n"; },
     {{"limit", 1}, {"good", 2}}},
    {"a CRLF line at the limit",
     [](table_kind k) { return table_line(k, 1, "limit", 1024) + "\r\n" + table_line(k, 2, "good") + "\r\n"; },
     {{"limit", 1}, {"good", 2}}},
    {"the last line at the limit, no line end",
     [](table_kind k) { return table_line(k, 2, "good") + "\n" + table_line(k, 1, "limit", 1024); },
     {{"limit", 1}, {"good", 2}}},
    {"a line one past the limit",
     [](table_kind k) { return table_line(k, 1, "over", 1025) + "\n" + table_line(k, 2, "good") + "\n"; },
     {{"over", 0}, {"good", 2}}},
    {"a CRLF line one past the limit",
     [](table_kind k) { return table_line(k, 1, "over", 1025) + "\r\n" + table_line(k, 2, "good") + "\r\n"; },
     {{"over", 0}, {"good", 2}}},
    {"the last line one past the limit, no line end",
     [](table_kind k) { return table_line(k, 2, "good") + "\n" + table_line(k, 1, "over", 1025); },
     {{"over", 0}, {"good", 2}}},
    {"CRLF line ends",
     [](table_kind k) { return table_line(k, 1, "first") + "\r\n" + table_line(k, 2, "second") + "\r\n"; },
     {{"first", 1}, {"second", 2}}},
};

// What a lookup in the table of this kind finds: the record's name and its
// number (the n of table_line: the address's last byte, or the port less
// 1000), or nothing.
struct found_record {
    std::string name;
    int n;
};
std::optional<found_record> look_up(table_kind kind, const char *name)
{
    if (kind == table_kind::hosts) {
        k4::hostent *h = k4::gethostbyname(name);
        if (h == nullptr)
            return std::nullopt;
        EXPECT_EQ(dotted(h).rfind("10.0.0.", 0), 0u);
        return found_record{h->h_name, reinterpret_cast<const unsigned char *>(h->h_addr_list[0])[3]};
    }
    k4::servent *s = k4::getservbyname(name, "udp");
    if (s == nullptr)
        return std::nullopt;
    EXPECT_STREQ(s->s_proto, "udp");
    return found_record{s->s_name, k4::ntohs(static_cast<uint16_t>(s->s_port)) - 1000};
}

// The record number alone, 0 when nothing is found.
int found_number(table_kind kind, const char *name)
{
    std::optional<found_record> r = look_up(kind, name);
    return r ? r->n : 0;
}

// Comment lines of at least `size` bytes in all.
std::string comment_padding(std::size_t size)
{
    std::string pad;
    while (pad.size() < size)
        pad += "# " + std::string(1000, 'c') + "\n";
    return pad;
}

// Each table as it is, which is kept in memory, and after 70,000 bytes of
// comments, too large to keep and so read from its file at each lookup.
TEST(TableLines, ReadByTheirRealLength)
{
    temp_dir d;
    for (table_kind kind : {table_kind::hosts, table_kind::services}) {
        for (std::size_t padding : {std::size_t{0}, std::size_t{70000}}) {
            for (const line_case &c : line_cases) {
                const bool hosts = kind == table_kind::hosts;
                std::string path = d.write(hosts ? "hosts" : "services", comment_padding(padding) + c.table(kind));
                k4::forget_name_tables();  // the same path holds a new table
                env_setting table(hosts ? "KRB_HOSTS" : "KRB_SERVICES", path.c_str());
                for (const line_expectation &e : c.lookups) {
                    SCOPED_TRACE(std::string(hosts ? "hosts: " : "services: ") + (padding != 0 ? "large: " : "") +
                                 c.what + ": " + e.name);
                    std::optional<found_record> r = look_up(kind, e.name);
                    if (e.n == 0) {
                        EXPECT_FALSE(r.has_value());
                    } else if (!r) {
                        ADD_FAILURE() << "not found";
                    } else {
                        EXPECT_EQ(r->name, e.name);
                        EXPECT_EQ(r->n, e.n);
                    }
                }
            }
        }
    }
}

// A table is read once per run: the later lookups answer from what was read,
// even when the file has changed since, until the tables are forgotten. A
// table too large to keep is read at each lookup, and found in whole.
TEST(TableLines, ReadOncePerRunUnlessTooLargeToKeep)
{
    struct keep_case {
        const char *what;
        std::size_t padding;  // comment bytes before the records
        bool kept;
    };
    const keep_case cases[] = {{"a small table", 0, true}, {"a table of 70,000 bytes", 70000, false}};
    temp_dir d;
    for (table_kind kind : {table_kind::hosts, table_kind::services}) {
        for (const keep_case &c : cases) {
            const bool hosts = kind == table_kind::hosts;
            SCOPED_TRACE(std::string(hosts ? "hosts: " : "services: ") + c.what);
            const std::string pad = comment_padding(c.padding);
            const std::string name = hosts ? "hosts" : "services";
            std::string path = d.write(name, pad + table_line(kind, 1, "first") + "\n");
            k4::forget_name_tables();
            env_setting table(hosts ? "KRB_HOSTS" : "KRB_SERVICES", path.c_str());
            EXPECT_EQ(found_number(kind, "first"), 1);
            d.write(name, pad + table_line(kind, 2, "second") + "\n");
            EXPECT_EQ(found_number(kind, "first"), c.kept ? 1 : 0);
            EXPECT_EQ(found_number(kind, "second"), c.kept ? 0 : 2);
            k4::forget_name_tables();
            EXPECT_EQ(found_number(kind, "first"), 0);
            EXPECT_EQ(found_number(kind, "second"), 2);
        }
    }
}

// ------------------------------------------------ configuration files

// What the refusal notice was told, one line per refusal.
std::string refusals;
void record_refusal(const char *setting, const char *path, const char *why)
{
    refusals += std::string(setting) + " " + path + ": " + why + "\n";
}

struct refusals_recorded {
    refusals_recorded()
    {
        refusals.clear();
        k4::conf_on_refusal(record_refusal);
    }
    ~refusals_recorded() { k4::conf_on_refusal(nullptr); }
};

// A file of exactly the limit is read whole; one byte more is refused, and
// so is a FIFO even while a writer holds it with bytes waiting. Only what
// the file held when opened is read, however it grows since. A file that
// does not open is no refusal of what it is: the notice stays silent.
TEST(ConfFile, RegularAndWithinTheLimitOnly)
{
    temp_dir d;
    refusals_recorded notices;
    char buf[64];
    std::size_t size = 1;
    const std::string exact = d.write("exact", std::string(sizeof buf, 'x'));
    EXPECT_EQ(k4::conf_read_whole("T", exact.c_str(), buf, sizeof buf, &size), k4::conf_status::read);
    EXPECT_EQ(size, sizeof buf);
    const std::string over = d.write("over", std::string(sizeof buf + 1, 'x'));
    EXPECT_EQ(k4::conf_read_whole("T", over.c_str(), buf, sizeof buf, &size), k4::conf_status::too_large);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(refusals, "T " + over + ": larger than 64 bytes\n");

    const std::string fifo = d.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so that the writer's open returns
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "R\n", 2), 2);
    refusals.clear();
    EXPECT_EQ(k4::conf_read_whole("T", fifo.c_str(), buf, sizeof buf, &size), k4::conf_status::not_regular);
    EXPECT_EQ(refusals, "T " + fifo + ": not a regular file\n");
    ::close(writer);
    ::close(reader);

    const std::string growing = d.write("growing", "abc");
    k4::conf_file f;
    ASSERT_EQ(k4::conf_open("T", growing.c_str(), sizeof buf, &f), k4::conf_status::read);
    d.write("growing", "abcdef");  // rewritten in place: the same file, longer
    long got = k4::conf_read(&f, buf, sizeof buf);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(k4::conf_read(&f, buf, sizeof buf), 0) << "read past the size the file had when opened";
    k4::conf_close(&f);

    refusals.clear();
    errno = 0;
    EXPECT_EQ(k4::conf_read_whole("T", (d.path() + "/absent").c_str(), buf, sizeof buf, &size),
              k4::conf_status::cannot_open);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(refusals, "");
}

// ------------------------------------------------------------- read set

TEST(FdSet, BitsAndBounds)
{
    k4::fd_set s;
    std::memset(&s, 0xff, sizeof s);
    k4::fd_zero(&s);
    for (uint32_t w : s.fds_bits)
        EXPECT_EQ(w, 0u);
    const int fds[] = {0, 3, 31, 32, 63, 64, 127};
    for (int fd : fds)
        k4::fd_set_bit(fd, &s);
    k4::fd_set_bit(128, &s);  // past the set: ignored
    k4::fd_set_bit(-1, &s);
    EXPECT_EQ(s.fds_bits[0], 0x80000009u);
    EXPECT_EQ(s.fds_bits[1], 0x80000001u);
    EXPECT_EQ(s.fds_bits[2], 0x00000001u);
    EXPECT_EQ(s.fds_bits[3], 0x80000000u);
    for (int fd : fds)
        EXPECT_TRUE(k4::fd_isset(fd, &s)) << fd;
    EXPECT_FALSE(k4::fd_isset(1, &s));
    EXPECT_FALSE(k4::fd_isset(128, &s));
    EXPECT_FALSE(k4::fd_isset(-1, &s));
}

// A UDP socket of the platform bound to a loopback port, and the address to
// reach it.
struct bound_udp {
    int fd;
    k4::sockaddr_in addr{};
    bound_udp()
    {
        fd = k4::socket(k4::K4_AF_INET, k4::K4_SOCK_DGRAM, 0);
        struct ::sockaddr_in s {};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = k4::htonl(0x7f000001);
        ::bind(fd, reinterpret_cast<struct ::sockaddr *>(&s), sizeof s);
        int len = sizeof addr;
        k4::getsockname(fd, &addr, &len);
    }
    ~bound_udp() { k4::soclose(fd); }
};

TEST(Select, TimeOutClearsTheSetAndKeepsTheLimit)
{
    bound_udp u;
    k4::fd_set r;
    k4::fd_zero(&r);
    k4::fd_set_bit(u.fd, &r);
    const k4::timeval limit = {0, 200000};
    k4::timeval copy = limit;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(k4::select(u.fd + 1, &r, nullptr, nullptr, &copy), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(195)) << "the wait is not cut short";
    EXPECT_EQ(r.fds_bits[0], 0u);
    EXPECT_EQ(copy.tv_sec, limit.tv_sec);
    EXPECT_EQ(copy.tv_usec, limit.tv_usec);
}

TEST(Select, ReadyDatagramLeavesItsBit)
{
    bound_udp u, sender;
    const char msg[] = "hello";
    ASSERT_EQ(k4::sendto(sender.fd, msg, 5, 0, &u.addr, 16), 5);
    k4::fd_set r;
    k4::fd_zero(&r);
    k4::fd_set_bit(u.fd, &r);
    k4::timeval t = {4, 0};
    EXPECT_EQ(k4::select(u.fd + 1, &r, nullptr, nullptr, &t), 1);
    EXPECT_TRUE(k4::fd_isset(u.fd, &r));

    char buf[16];
    k4::sockaddr_in from{};
    int fl = 16;
    EXPECT_EQ(k4::recvfrom(u.fd, buf, sizeof buf, 0, &from, &fl), 5);
    EXPECT_EQ(from.sin_family, 2);
    EXPECT_EQ(from.sin_port, sender.addr.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, sender.addr.sin_addr.s_addr);
    EXPECT_EQ(fl, 16);
}

TEST(Select, ClosedDescriptorIsAnError)
{
    int fd = k4::socket(k4::K4_AF_INET, k4::K4_SOCK_DGRAM, 0);
    k4::soclose(fd);
    k4::fd_set r;
    k4::fd_zero(&r);
    k4::fd_set_bit(fd, &r);
    k4::timeval t = {1, 0};
    errno = 0;
    EXPECT_LT(k4::select(fd + 1, &r, nullptr, nullptr, &t), 0);
    EXPECT_EQ(errno, EBADF);
}

void on_alarm(int) {}

TEST(Select, InterruptedWaitResumesForTheTimeLeft)
{
    struct sigaction sa {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: the host's poll sees EINTR
    struct sigaction old {};
    ::sigaction(SIGALRM, &sa, &old);
    struct itimerval every = {{0, 50000}, {0, 50000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);

    bound_udp u;
    k4::fd_set r;
    k4::fd_zero(&r);
    k4::fd_set_bit(u.fd, &r);
    k4::timeval t = {0, 600000};
    auto t0 = std::chrono::steady_clock::now();
    int rc = k4::select(u.fd + 1, &r, nullptr, nullptr, &t);
    auto waited = std::chrono::steady_clock::now() - t0;

    struct itimerval off = {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(590));
    EXPECT_LT(waited, std::chrono::seconds(5)) << "each interruption must not restart the whole wait";
}

// ------------------------------------------------------------ SIGPIPE

struct default_sigpipe {
    struct sigaction old {};
    default_sigpipe()
    {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &sa, &old);
    }
    ~default_sigpipe() { ::sigaction(SIGPIPE, &old, nullptr); }
};

TEST(Sowrite, ClosedPeerGivesNegativeCountNotASignal)
{
    default_sigpipe dfl;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    errno = 0;
    EXPECT_LT(k4::sowrite(sv[0], "x", 1), 0);
    EXPECT_EQ(errno, EPIPE);
    k4::soclose(sv[0]);
}

TEST(Sowrite, ClosedPipeGivesNegativeCountNotASignal)
{
    default_sigpipe dfl;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    errno = 0;
    EXPECT_LT(k4::sowrite(p[1], "x", 1), 0);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no signal left waiting";
    ::close(p[1]);
}

TEST(Soread, ReadsWhatIsThereAndZeroAtTheEnd)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(k4::sowrite(sv[1], "abc", 3), 3);
    ::close(sv[1]);
    char buf[8];
    EXPECT_EQ(k4::soread(sv[0], buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(k4::soread(sv[0], buf, sizeof buf), 0);
    k4::soclose(sv[0]);
}

// -------------------------------------------------------- small helpers

TEST(Soperror, LabelColonTextLine)
{
    captured c = capture([] {
        errno = ECONNREFUSED;
        k4::soperror("connect");
    });
    EXPECT_EQ(c.err, std::string("connect: ") + std::strerror(ECONNREFUSED) + "\n");
    EXPECT_EQ(c.out, "");
}

TEST(Addresses, DottedTextAndByteOrder)
{
    k4::in_addr a;
    const unsigned char bytes[4] = {127, 0, 1, 254};
    std::memcpy(&a.s_addr, bytes, 4);
    EXPECT_STREQ(k4::inet_ntoa(a), "127.0.1.254");
    std::memset(&a.s_addr, 0xff, 4);
    EXPECT_STREQ(k4::inet_ntoa(a), "255.255.255.255");

    uint32_t n = k4::htonl(0x01020304);
    unsigned char b[4];
    std::memcpy(b, &n, 4);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(k4::ntohl(n), 0x01020304u);
    uint16_t s = k4::htons(0x0102);
    std::memcpy(b, &s, 2);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(k4::ntohs(s), 0x0102);
}

TEST(Sockets, BadArgumentsFailClearly)
{
    EXPECT_LT(k4::socket(99, k4::K4_SOCK_DGRAM, 0), 0);
    EXPECT_LT(k4::socket(k4::K4_AF_INET, 99, 0), 0);
    bound_udp u;
    EXPECT_LT(k4::sendto(u.fd, "x", 1, 0, &u.addr, 8), 0) << "a short address length";
    k4::fd_set r;
    k4::fd_zero(&r);
    k4::fd_set w;
    k4::timeval t = {0, 0};
    EXPECT_LT(k4::select(129, &r, nullptr, nullptr, &t), 0);
    EXPECT_LT(k4::select(u.fd + 1, &r, &w, nullptr, &t), 0);
}

}  // namespace

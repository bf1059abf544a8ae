// The KDC exchange against scripted UDP responders on loopback: which hosts
// are asked in which order, which replies are taken, every trace on its
// stream, the results, and that nothing is left open or allocated.
#include <gtest/gtest.h>

#include "kerberos/krb.h"
#include "kerberos/kdc_route.h"
#include "kerberos/send_kdc.h"
#include "platform/datagram_stand_in.h"
#include "platform/names.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

using namespace kdcx;
using std::chrono::milliseconds;

namespace {

constexpr uint32_t canary = 0xdeadbeef;

// A request, a reply record with a canary behind its data, and the traces
// switched on, as the client has them.
struct exchange {
    k4::KTEXT_ST pkt{};
    k4::KTEXT_ST rpkt{};
    int result = -1;
    captured io;

    exchange()
    {
        pkt.length = 23;
        for (int i = 0; i < pkt.length; ++i)
            pkt.dat[i] = static_cast<unsigned char>(0x40 + i);
        rpkt.mbz = canary;
        k4::krb_debug = 1;
    }
    ~exchange() { k4::krb_debug = 0; }

    int run(const char *realm, bool merged = false)
    {
        io = capture([&] { result = k4::send_to_kdc(&pkt, &rpkt, realm); }, merged);
        return result;
    }
    std::string request() const { return std::string(reinterpret_cast<const char *>(pkt.dat), size_t(pkt.length)); }
};

// The "krb_udp_port is %d" trace: the port's two network-order bytes read as
// this host's int16.
std::string port_trace(uint16_t port)
{
    unsigned char b[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xff)};
    int16_t v;
    std::memcpy(&v, b, 2);
    return "krb_udp_port is " + std::to_string(v) + "\n";
}

std::string getting(const std::string &host, bool got = true)
{
    return "Getting host entry for " + host + "..." + (got ? "Got it.\n" : "Didn't get it.\n");
}

std::string sending(const std::string &addr) { return "Sending message to " + addr + "...Sent\nWaiting for reply..."; }

std::string received(const std::string &addr) { return "received packet from " + addr + "\n"; }

const std::string accepted = "Received it\n";
const std::string failed_attempt = "Timeout, error, or wrong descriptor\n";

// What a plain time-out reports: error number 0 and an empty read set.
std::string timed_out() { return std::string("select failed: readfds=0: ") + std::strerror(0) + "\n"; }

std::string not_from(int place) { return "packet not from " + std::to_string(place) + "\n"; }

// The wrong-host number: the first two bytes of the address, the first one
// the low byte.
std::string wrong_host(const std::array<unsigned char, 4> &a)
{
    char n[16];
    std::snprintf(n, sizeof n, "%x", unsigned(a[0]) | (unsigned(a[1]) << 8));
    return std::string("send_to_kdc(send_rcv): received packet from wrong host! (") + n + ")\n";
}

void expect_reply_from(const k4::KTEXT_ST &rpkt, int responder, int size)
{
    ASSERT_EQ(rpkt.length, size);
    for (int i = 0; i < size; ++i)
        ASSERT_EQ(rpkt.dat[i], reply_byte(responder, i)) << "byte " << i;
    EXPECT_EQ(rpkt.mbz, canary) << "nothing written past the data";
}

// Lets datagrams already sent reach the responders' log.
void settle() { std::this_thread::sleep_for(milliseconds(200)); }

// -------------------------------------------------------- main paths

TEST(SendToKdc, OneKdcAnswersFirstDatagram)
{
    world w({{answer(), answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\n");
    const int fds = open_sockets();
    const std::string a = w.kdcs().address(0);

    exchange x;
    ASSERT_EQ(x.run(nullptr), 0);
    EXPECT_EQ(x.io.out,
              "lrealm is R\n" + port_trace(w.kdcs().port()) + getting("kdc1") + sending(a) + received(a) + accepted);
    EXPECT_EQ(x.io.err, "");
    expect_reply_from(x.rpkt, 0, 40);
    auto arrivals = w.kdcs().arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].bytes, x.request());
    EXPECT_EQ(open_sockets(), fds);

    // The port is kept for the rest of the run: with the services table now
    // empty, a second call neither looks it up nor fails. Both streams in one
    // file show the flushes put every line in its place.
    w.dir().write("services", "");
    exchange y;
    ASSERT_EQ(y.run("R", true), 0);
    EXPECT_EQ(y.io.out, "lrealm is R\n" + getting("kdc1") + sending(a) + received(a) + accepted);
    EXPECT_EQ(w.kdcs().order(), (std::vector<int>{0, 0}));
}

TEST(SendToKdc, SecondOfTwoHostsAnswers)
{
    world w({{ignore()}, {answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\nR kdc2\n");
    const std::string a = w.kdcs().address(0), b = w.kdcs().address(1);

    exchange x;
    ASSERT_EQ(x.run("R", true), 0);
    EXPECT_EQ(x.io.out, "lrealm is R\n" + port_trace(w.kdcs().port()) + getting("kdc1") + sending(a) + timed_out() +
                            failed_attempt + getting("kdc2") + sending(b) + received(b) + not_from(1) + accepted);
    EXPECT_EQ(w.kdcs().order(), (std::vector<int>{0, 1}));
    expect_reply_from(x.rpkt, 1, 40);
}

TEST(SendToKdc, LateAnswerFromEarlierHostIsAccepted)
{
    // kdc1 answers after the first wait has ended, while kdc2 is awaited.
    world w({{answer(4600)}, {ignore()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\nR kdc2\n");
    const std::string a = w.kdcs().address(0), b = w.kdcs().address(1);

    exchange x;
    ASSERT_EQ(x.run("R"), 0);
    EXPECT_EQ(x.io.out, "lrealm is R\n" + port_trace(w.kdcs().port()) + getting("kdc1") + sending(a) + failed_attempt +
                            getting("kdc2") + sending(b) + received(a) + accepted);
    EXPECT_EQ(x.io.err, timed_out());
    EXPECT_EQ(w.kdcs().order(), (std::vector<int>{0, 1}));
    expect_reply_from(x.rpkt, 0, 40);
}

TEST(SendToKdc, LaterHostRefusedInFirstPassAcceptedInRetry)
{
    // kdc1 has kdc2's address answer for it: while only kdc1 is listed that
    // reply is refused; in the retry pass both are listed and it is taken.
    world w({{answer_from(1), answer_from(1)}, {ignore()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\nR kdc2\n");
    const std::string a = w.kdcs().address(0), b = w.kdcs().address(1);

    exchange x;
    ASSERT_EQ(x.run("R"), 0);
    EXPECT_EQ(x.io.out, "lrealm is R\n" + port_trace(w.kdcs().port()) + getting("kdc1") + sending(a) + received(b) +
                            failed_attempt + getting("kdc2") + sending(b) + failed_attempt + sending(a) + received(b) +
                            accepted);
    EXPECT_EQ(x.io.err, not_from(1) + wrong_host(w.kdcs().address_bytes(1)) + timed_out() + not_from(1));
    EXPECT_EQ(w.kdcs().order(), (std::vector<int>{0, 1, 0}));
    expect_reply_from(x.rpkt, 1, 40);
}

TEST(SendToKdc, UnlistedSenderIsRefused)
{
    // Responder 2 is no KDC of the realm; both KDCs have it answer for them.
    world w({{answer_from(2), answer()}, {answer_from(2)}, {}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\nR kdc2\n");
    const std::string a = w.kdcs().address(0), b = w.kdcs().address(1), c = w.kdcs().address(2);
    const std::string wrong = wrong_host(w.kdcs().address_bytes(2));

    exchange x;
    ASSERT_EQ(x.run("R"), 0);
    EXPECT_EQ(x.io.out, "lrealm is R\n" + port_trace(w.kdcs().port()) + getting("kdc1") + sending(a) + received(c) +
                            failed_attempt + getting("kdc2") + sending(b) + received(c) + failed_attempt + sending(a) +
                            received(a) + accepted);
    EXPECT_EQ(x.io.err, not_from(1) + wrong + not_from(1) + not_from(2) + wrong);
    EXPECT_EQ(w.kdcs().order(), (std::vector<int>{0, 1, 0}));
    expect_reply_from(x.rpkt, 0, 40);
}

TEST(SendToKdc, HostsOfOtherRealmsAndUnknownNamesAreSkipped)
{
    world w({{}, {answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("LOCAL\nOTHER kdc1\nR no-such-host\nR KDC2.test.local\n");
    const std::string b = w.kdcs().address(1);

    exchange x;
    ASSERT_EQ(x.run("R"), 0);
    EXPECT_EQ(x.io.out, "lrealm is R\n" + port_trace(w.kdcs().port()) + getting("no-such-host", false) +
                            getting("KDC2.test.local") + sending(b) + received(b) + accepted);
    EXPECT_EQ(x.io.err, "");
    EXPECT_EQ(w.kdcs().order(), (std::vector<int>{1}));
}

TEST(SendToKdc, ReplyIsCutAt1250Bytes)
{
    world w({{answer(0, 1400)}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\n");
    exchange x;
    ASSERT_EQ(x.run(nullptr), 0);
    expect_reply_from(x.rpkt, 0, k4::MAX_KTXT_LEN);
}

TEST(SendToKdc, ReceivedLengthIsRecorded)
{
    world w({{answer(0, 1)}, {answer(0, 1250)}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\n");
    exchange x;
    x.rpkt.length = 999;
    ASSERT_EQ(x.run(nullptr), 0);
    expect_reply_from(x.rpkt, 0, 1);
    w.conf("R\nR kdc2\n");
    ASSERT_EQ(x.run(nullptr), 0);
    expect_reply_from(x.rpkt, 1, 1250);
}

TEST(SendToKdc, SilentWithoutTraces)
{
    world w({{ignore()}, {answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\nR kdc2\n");
    exchange x;
    k4::krb_debug = 0;
    ASSERT_EQ(x.run(nullptr), 0);
    EXPECT_EQ(x.io.out, "");
    EXPECT_EQ(x.io.err, "");
    expect_reply_from(x.rpkt, 1, 40);
}

// ------------------------------------------------------ set-up failures

struct setup_case {
    const char *name;
    const char *conf;      // null: no configuration file
    const char *services;  // null: the world's table
    const char *realm;
    std::string out;  // after "lrealm is"; {port} stands for the port trace
    std::string err;
};

void PrintTo(const setup_case &c, std::ostream *os) { *os << c.name; }

class SetupFailure : public testing::TestWithParam<setup_case> {};

TEST_P(SetupFailure, Gives57AndSendsNothing)
{
    const setup_case &c = GetParam();
    world w({{answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    if (c.conf != nullptr)
        w.conf(c.conf);
    if (c.services != nullptr)
        w.dir().write("services", c.services);
    const int fds = open_sockets();

    exchange x;
    EXPECT_EQ(x.run(c.realm), k4::SKDC_CANT);
    std::string out = c.out;
    size_t at = out.find("{port}");
    if (at != std::string::npos)
        out.replace(at, 6, port_trace(w.kdcs().port()));
    EXPECT_EQ(x.io.out, out);
    EXPECT_EQ(x.io.err, c.err);
    settle();
    EXPECT_TRUE(w.kdcs().arrivals().empty()) << "no datagram sent";
    EXPECT_EQ(open_sockets(), fds);
}

const setup_case setup_cases[] = {
    {"no_host_lines", "R\n", nullptr, nullptr, "lrealm is R\n{port}", "send_to_kdc: can't find any Kerberos host.\n"},
    {"no_host_of_the_realm", "R\nS kdc1\n", nullptr, "R", "lrealm is R\n{port}",
     "send_to_kdc: can't find any Kerberos host.\n"},
    {"no_name_looks_up", "R\nR nosuch1\nR nosuch2\n", nullptr, nullptr,
     "lrealm is R\n{port}Getting host entry for nosuch1...Didn't get it.\n"
     "Getting host entry for nosuch2...Didn't get it.\n",
     "send_to_kdc: can't find any Kerberos host.\n"},
    {"no_local_realm", "", nullptr, nullptr, "", "send_to_kdc: can't get local realm\n"},
    {"no_kerberos_udp_service", "R\nR kdc1\n", "kerberos 88/tcp\nkdc 88/udp\n", nullptr, "lrealm is R\n",
     "send_to_kdc: Can't get kerberos/udp service\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SetupFailure, testing::ValuesIn(setup_cases),
                         [](const testing::TestParamInfo<setup_case> &i) { return std::string(i.param.name); });

TEST(SendToKdc, ServiceLookupFailureLeavesThePortUnset)
{
    world w({{answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\n");
    w.dir().write("services", "");
    exchange x;
    EXPECT_EQ(x.run(nullptr), k4::SKDC_CANT);
    EXPECT_EQ(k4::krb_udp_port, 0);
    // Once the service is there, the next call looks it up (the name service
    // keeps a table it has read for the run: it is told to read it again).
    w.dir().write("services", "kerberos " + std::to_string(w.kdcs().port()) + "/udp\n");
    k4::forget_name_tables();
    EXPECT_EQ(x.run(nullptr), 0);
    EXPECT_NE(x.io.out.find(port_trace(w.kdcs().port())), std::string::npos);
}

TEST(SendToKdc, SocketFailureGives57)
{
    world w({{answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\n");
    exchange x;
    ASSERT_EQ(x.run(nullptr), 0);  // the port is now known: no file is opened before the socket

    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int result = -1;
    k4::krb_debug = 1;
    // The capture takes descriptors of its own, so the limit is lowered
    // inside it: to the lowest free descriptor, which leaves none for the
    // socket.
    captured io = capture([&] {
        int lowest = ::dup(0);
        if (lowest < 0)
            return;
        ::close(lowest);
        struct rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &tight);
        result = k4::send_to_kdc(&x.pkt, &x.rpkt, "R");
        ::setrlimit(RLIMIT_NOFILE, &old);
    });
    EXPECT_EQ(result, k4::SKDC_CANT);
    EXPECT_EQ(io.out, "lrealm is R\n");
    EXPECT_EQ(io.err, "send_to_kdc: Can't open socket\n");
}

// ------------------------------------------------------- memory runs out

struct alloc_case {
    int nth;          // which allocation of the call fails
    size_t arrivals;  // datagrams sent before it
};

void PrintTo(const alloc_case &c, std::ostream *os) { *os << "allocation " << c.nth; }

class AllocationFailure : public testing::TestWithParam<alloc_case> {};

// Two KDCs: kdc1's reply comes from an unlisted address, kdc2 answers. The
// allocations are the empty list, then for each host the grown list, its
// address list and its address copy. Whichever fails, the call gives 57 with
// everything released (LeakSanitizer checks at exit) and the socket closed.
TEST_P(AllocationFailure, Gives57AndReleasesEverything)
{
    const alloc_case &c = GetParam();
    world w({{answer_from(2)}, {answer()}, {}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\nR kdc2\n");
    const int fds = open_sockets();

    exchange x;
    k4::send_kdc_fail_allocation(c.nth);
    int result = x.run(nullptr);
    k4::send_kdc_fail_allocation(0);
    EXPECT_EQ(result, k4::SKDC_CANT);
    settle();
    EXPECT_EQ(w.kdcs().arrivals().size(), c.arrivals);
    EXPECT_EQ(open_sockets(), fds);
    size_t attempts = 0;
    for (size_t at = x.io.out.find("Sending message"); at != std::string::npos;
         at = x.io.out.find("Sending message", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, c.arrivals);
}

const alloc_case alloc_cases[] = {
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 1}, {7, 1},
};

INSTANTIATE_TEST_SUITE_P(Nth, AllocationFailure, testing::ValuesIn(alloc_cases),
                         [](const testing::TestParamInfo<alloc_case> &i) {
                             return "allocation_" + std::to_string(i.param.nth);
                         });

TEST(SendToKdc, AllAllocationsAccountedFor)
{
    // The eighth allocation would be a third host's: with two hosts the call
    // completes, and a later call is not affected by the armed hook.
    world w({{answer_from(2)}, {answer()}, {}});
    ASSERT_TRUE(w.kdcs().ok());
    w.conf("R\nR kdc1\nR kdc2\n");
    exchange x;
    k4::send_kdc_fail_allocation(8);
    EXPECT_EQ(x.run(nullptr), 0);
    k4::send_kdc_fail_allocation(0);
    expect_reply_from(x.rpkt, 1, 40);
}

// ------------------------------------------------------- silent KDCs
// Each takes 24 seconds per host; they are cases of their own so that ctest
// runs them beside the rest. The time is checked loosely: it catches a hang
// or a missing wait, it measures nothing.

void expect_silent_run(int hosts, const std::string &conf, const std::string &realm_line,
                       const std::vector<std::string> &names)
{
    std::vector<std::vector<action>> scripts(static_cast<size_t>(hosts));
    world w(scripts);
    ASSERT_TRUE(w.kdcs().ok());
    if (!conf.empty())
        w.conf(conf);  // otherwise the file is not there at all
    const int fds = open_sockets();

    exchange x;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(x.run(nullptr), k4::SKDC_RETRY);
    auto took = std::chrono::steady_clock::now() - t0;

    std::vector<int> expected;
    for (int pass = 0; pass < 6; ++pass)
        for (int h = 0; h < hosts; ++h)
            expected.push_back(h);
    EXPECT_EQ(w.kdcs().order(), expected);

    std::string out = realm_line + port_trace(w.kdcs().port()), err;
    for (int h = 0; h < hosts; ++h)
        out += getting(names[size_t(h)]) + sending(w.kdcs().address(h)) + failed_attempt;
    for (int pass = 0; pass < 5; ++pass)
        for (int h = 0; h < hosts; ++h)
            out += sending(w.kdcs().address(h));
    for (int i = 0; i < 6 * hosts; ++i)
        err += timed_out();
    EXPECT_EQ(x.io.out, out);
    EXPECT_EQ(x.io.err, err);

    auto arrivals = w.kdcs().arrivals();
    for (size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i].when - arrivals[i - 1].when, milliseconds(3900)) << "attempt " << i + 1;
    EXPECT_GE(took, std::chrono::seconds(24 * hosts) - milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(24 * hosts + 30));
    EXPECT_EQ(open_sockets(), fds);
}

TEST(SilentKdc, DefaultHostWithoutConfigurationFile)
{
    expect_silent_run(1, "", "lrealm is LOCAL.REALM\n", {"kerberos"});
}

TEST(SilentKdc, TwoHostsSixAttemptsEach)
{
    expect_silent_run(2, "R\nR kdc1\nR kdc2\n", "lrealm is R\n", {"kdc1", "kdc2"});
}

// ------------------------------------------------------------- the route

// A world for the route finder, and what it must find there: the hosts
// (name, then the responder whose address it has, -1 for none) and which
// files it names as unreadable.
struct route_case {
    const char *name;
    const char *conf;      // null: no configuration file
    const char *services;  // null: the world's table
    bool no_hosts_file;    // KRB_HOSTS names a file that is not there
    k4::kdc_route_status status;
    std::vector<std::pair<std::string, int>> hosts;
    bool conf_unreadable, hosts_unreadable;
};

void PrintTo(const route_case &c, std::ostream *os) { *os << c.name; }

class KdcRoute : public testing::TestWithParam<route_case> {};

// The route is the exchange's own walk: the same hosts in the same order,
// judged usable as the exchange judges them, with nothing traced, nothing
// sent and the exchange's cached port untouched.
TEST_P(KdcRoute, FindsWhatTheExchangeWouldAsk)
{
    using st = k4::kdc_route_status;
    const route_case &c = GetParam();
    world w({{answer()}, {answer()}});
    ASSERT_TRUE(w.kdcs().ok());
    if (c.conf != nullptr)
        w.conf(c.conf);
    if (c.services != nullptr)
        w.dir().write("services", c.services);
    std::string missing = w.dir().path() + "/no-hosts";
    std::optional<env_setting> hosts;
    if (c.no_hosts_file)
        hosts.emplace("KRB_HOSTS", missing.c_str());

    exchange x;  // traces on
    k4::kdc_route r;
    x.io = capture([&] { k4::kdc_find_route("R", &r); });
    EXPECT_EQ(x.io.out + x.io.err, "") << "the route finder traces nothing";
    EXPECT_EQ(k4::krb_udp_port, 0);
    settle();
    EXPECT_TRUE(w.kdcs().arrivals().empty()) << "no datagram sent";

    EXPECT_EQ(r.realm, "R");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.port, c.status == st::no_port ? 0 : w.kdcs().port());
    std::vector<std::pair<std::string, int>> found;
    for (const k4::kdc_route_host &h : r.hosts) {
        int at = -1;
        for (int i = 0; i < 2; ++i)
            if (h.address == w.kdcs().address(i))
                at = i;
        EXPECT_TRUE(at >= 0 || h.address.empty()) << h.name << " at " << h.address;
        found.emplace_back(h.name, at);
    }
    EXPECT_EQ(found, c.hosts);
    if (c.status == st::ready)
        return;
    // The files of the reason: each named as its setting names it.
    if (c.status == st::no_port) {
        EXPECT_EQ(r.services.path, w.dir().path() + "/services");
        EXPECT_EQ(r.services.unreadable, "");
        return;
    }
    EXPECT_EQ(r.conf.path, w.dir().path() + "/krb.conf");
    EXPECT_EQ(!r.conf.unreadable.empty(), c.conf_unreadable) << r.conf.unreadable;
    if (c.status == st::no_address) {
        EXPECT_EQ(r.hosts_table.path, c.no_hosts_file ? missing : w.dir().path() + "/hosts");
        EXPECT_EQ(!r.hosts_table.unreadable.empty(), c.hosts_unreadable) << r.hosts_table.unreadable;
    }
}

using st = k4::kdc_route_status;
const route_case route_cases[] = {
    {"ready",
     "R\nR kdc2\nR no-such-host\nR kdc1\n",
     nullptr,
     false,
     st::ready,
     {{"kdc2", 1}, {"no-such-host", -1}, {"kdc1", 0}},
     false,
     false},
    {"no_kerberos_udp_service", "R\nR kdc1\n", "kerberos 88/tcp\n", false, st::no_port, {}, false, false},
    {"no_host_of_the_realm", "R\nS kdc1\n", nullptr, false, st::no_hosts, {}, false, false},
    {"no_name_looks_up",
     "R\nR nosuch1\nR nosuch2\n",
     nullptr,
     false,
     st::no_address,
     {{"nosuch1", -1}, {"nosuch2", -1}},
     false,
     false},
    {"no_files_at_all", nullptr, nullptr, true, st::no_address, {{"kerberos", -1}}, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, KdcRoute, testing::ValuesIn(route_cases),
                         [](const testing::TestParamInfo<route_case> &i) { return std::string(i.param.name); });

// ------------------------------------------------- the datagram stand-in

// The exchange through the platform's datagram stand-in, as the fuzz targets
// run it: the same datagrams, traces and results as over sockets, with no
// socket and no wait.
struct stand_in_script {
    const char *what;
    enum { kdc, stranger, silent } who;
    int result;
    int datagrams;
};

const stand_in_script stand_in_scripts[] = {
    {"the KDC answers", stand_in_script::kdc, 0, 1},
    {"a stranger answers every datagram", stand_in_script::stranger, k4::SKDC_RETRY, 6},
    {"nobody answers", stand_in_script::silent, k4::SKDC_RETRY, 6},
};

// The stand-in of one script: answers each datagram at once with 40 bytes
// of responder 0's pattern, from the KDC's address or another.
struct scripted_stand_in {
    static inline const stand_in_script *script = nullptr;
    static inline std::vector<std::string> sent;
    static inline bool waiting = false;

    static int send(const unsigned char *buf, int len, const k4::sockaddr_in *to)
    {
        unsigned char a[4];
        std::memcpy(a, &to->sin_addr.s_addr, 4);
        sent.push_back(std::string(reinterpret_cast<const char *>(buf), size_t(len)) + "@" + std::to_string(a[0]) +
                       "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]));
        waiting = script->who != stand_in_script::silent;
        return len;
    }
    static bool ready() { return waiting; }
    static int receive(unsigned char *buf, int cap, k4::sockaddr_in *from)
    {
        waiting = false;
        int n = cap < 40 ? cap : 40;
        for (int i = 0; i < n; ++i)
            buf[i] = reply_byte(0, i);
        const unsigned char a[4] = {127, 0, 0, static_cast<unsigned char>(script->who == stand_in_script::kdc ? 2 : 9)};
        from->sin_family = k4::K4_AF_INET;
        std::memcpy(&from->sin_addr.s_addr, a, 4);
        return n;
    }
};

TEST(DatagramStandIn, ExchangesAsOverSockets)
{
    temp_dir d;
    env_setting conf("KRB_CONF", d.write("krb.conf", "R\nR 127.0.0.2\n").c_str());
    env_setting services("KRB_SERVICES", d.write("services", "kerberos 750/udp\n").c_str());
    // The port is looked up once per run: cleared, the first exchange below
    // looks it up (and traces it) whichever test ran before in this process.
    k4::krb_udp_port = 0;
    const k4::datagram_stand_in table{scripted_stand_in::send, scripted_stand_in::ready, scripted_stand_in::receive};
    const int fds = open_fds();
    bool first = true;
    for (const stand_in_script &c : stand_in_scripts) {
        SCOPED_TRACE(c.what);
        scripted_stand_in::script = &c;
        scripted_stand_in::sent.clear();
        const k4::datagram_stand_in *before = k4::set_datagram_stand_in(&table);
        exchange x;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(x.run("R"), c.result);
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(k4::datagram_stand_in_open(), 0) << "the socket is closed";
        EXPECT_EQ(k4::set_datagram_stand_in(before), &table);

        const std::string kdc = "127.0.0.2", other = "127.0.0.9";
        EXPECT_EQ(scripted_stand_in::sent, std::vector<std::string>(size_t(c.datagrams), x.request() + "@" + kdc));
        std::string out = "lrealm is R\n" + (first ? port_trace(750) : "") + getting(kdc) + sending(kdc), err;
        auto attempt_end = [&] {
            if (c.who == stand_in_script::kdc) {
                out += received(kdc) + accepted;
            } else if (c.who == stand_in_script::stranger) {
                out += received(other);
                err += not_from(1) + wrong_host({127, 0, 0, 9});
            } else {
                err += timed_out();
            }
        };
        attempt_end();
        if (c.result != 0) {
            out += failed_attempt;
            for (int pass = 0; pass < 5; ++pass) {
                out += sending(kdc);
                attempt_end();
            }
        } else {
            expect_reply_from(x.rpkt, 0, 40);
        }
        EXPECT_EQ(x.io.out, out);
        EXPECT_EQ(x.io.err, err);
        EXPECT_LT(took, std::chrono::seconds(2)) << "no attempt waits";
        first = false;
    }
    EXPECT_EQ(open_fds(), fds);
}

}  // namespace

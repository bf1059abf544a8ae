// A farm: three k4-hello-servers on three loopback addresses, one service
// key, one real redis-server as their replay cache (--replay-cache
// redis://...), k4kdc issuing the tickets. A request that one host took is
// refused by every other and by the first again, also when sent to two at
// the same instant; while Redis is stopped or frozen every request is
// refused with the cache's status and the reason in the log, none is taken
// twice, no server hangs, and the first request after Redis is back is
// served. A wrong password, a Redis that refuses the command and a password
// file others can read are each said as such. Requests are sent as an
// attacker replays them: the request krb_mk_req made, resent as it is.
// BigEndianFarm mixes byte orders: the first host this build's server, the
// others the big-endian server K4_TARGET_SERVER names (scripts/bigendian.sh
// sets it; without it the case is skipped).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/server.h"
#include "support/harness.h"
#include "support/redis_server.h"
#include "support/requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using bytes = std::vector<unsigned char>;
using k4test::redis_server;

constexpr int HOSTS = 3;
const char *const PASSWORD = "farm-password-not-for-logs";

std::string refused(int code)
{
    return "refused: code " + std::to_string(code) + " (" + k4::krb_server_err_text(code) + ")";
}

class Farm : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_.add_realm("TEST.REALM");
        s_.add_user("alice", "", "TEST.REALM", "alice-password");
        hosts_.push_back(&s_.add_server("SERVER.TEST.LOCAL", "TEST.REALM"));
        for (int i = 1; i < HOSTS; i++) {
            hosts_.push_back(&s_.add_server("FARM" + std::to_string(i) + ".TEST.LOCAL", "TEST.REALM"));
            hosts_.back()->service = hosts_[0]->service;  // one service, one key
        }
        ASSERT_TRUE(s_.start_kdcs());
        area_ = std::make_unique<k4test::ticket_area>(s_.env());
        ASSERT_NE(area_->key(), 0u);
        auto r = area_->login("alice", "alice-password");
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto &[name, value] : s_.env(*area_))
            ::setenv(name.c_str(), value.c_str(), 1);
        k4::krb_udp_port = 0;
    }

    // The server program of host i.
    virtual std::string program(int) const { return k4test::bin_path("k4-hello-server"); }

    bool start_host(int i, const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--instance", "server"};
        all.insert(all.end(), args.begin(), args.end());
        return s_.start_server(*hosts_[static_cast<std::size_t>(i)], all, program(i));
    }

    // Every host on the one Redis, with `args` after the cache's address.
    // The deadline is generous, so that a busy test machine's slow answer is
    // not taken for a Redis that cannot answer; a test of the deadline gives
    // its own.
    void start_farm(const redis_server &redis, const std::vector<std::string> &args = {})
    {
        std::vector<std::string> all = {"--replay-cache", redis.address(), "--redis-timeout", "2000"};
        all.insert(all.end(), args.begin(), args.end());
        for (int i = 0; i < HOSTS; i++)
            ASSERT_TRUE(start_host(i, all)) << hosts_[static_cast<std::size_t>(i)]->process->stderr_text();
    }

    // A new request of alice's: its checksum tells it from every other one.
    k4::KTEXT_ST request()
    {
        k4::KTEXT_ST req{};
        EXPECT_EQ(k4::krb_mk_req(&req, "quendel", "server", "TEST.REALM", ++checksum_), 0);
        return req;
    }

    int connect_to(int host)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::timeval limit{30, 0};  // a hang guard only
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(hosts_[static_cast<std::size_t>(host)]->process->port());
        ::inet_pton(AF_INET, hosts_[static_cast<std::size_t>(host)]->address.c_str(), &to.sin_addr);
        EXPECT_EQ(::connect(fd, reinterpret_cast<::sockaddr *>(&to), sizeof to), 0);
        return fd;
    }

    static void send_request(int fd, const k4::KTEXT_ST &req)
    {
        bytes frame = k4test::framed_request(req.dat, static_cast<std::size_t>(req.length));
        EXPECT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

    // Whether the server answered (a proof and a greeting) before closing.
    static bool answered(int fd)
    {
        bytes got = k4test::read_to_end(fd);
        ::close(fd);
        return got.size() > 4;
    }

    bool send_to(int host, const k4::KTEXT_ST &req)
    {
        int fd = connect_to(host);
        send_request(fd, req);
        return answered(fd);
    }

    // How often `needle` stands in host i's log now.
    std::size_t logged(int i, const std::string &needle)
    {
        std::string log = hosts_[static_cast<std::size_t>(i)]->process->stderr_text();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find(needle, at)) != std::string::npos; at += needle.size())
            n++;
        return n;
    }
    std::string log(int i) { return hosts_[static_cast<std::size_t>(i)]->process->stderr_text(); }

    // Each host in turn takes a request first; then every host is sent it
    // again, the first last: each of them refuses it.
    void taken_once_round_the_hosts()
    {
        for (int first = 0; first < HOSTS; first++) {
            SCOPED_TRACE("first host " + std::to_string(first));
            k4::KTEXT_ST req = request();
            EXPECT_TRUE(send_to(first, req)) << log(first);
            for (int other = 1; other <= HOSTS; other++)
                EXPECT_FALSE(send_to((first + other) % HOSTS, req)) << "replayed to host " << (first + other) % HOSTS;
        }
        for (int i = 0; i < HOSTS; i++) {
            EXPECT_EQ(logged(i, "authenticated alice@TEST.REALM"), 1u) << log(i);
            // In each round every host is sent the request once after the first took it.
            EXPECT_EQ(logged(i, refused(k4::RD_AP_REPEAT)), static_cast<std::size_t>(HOSTS)) << log(i);
        }
    }

    k4test::site s_;
    std::vector<k4test::server_host *> hosts_;
    std::unique_ptr<k4test::ticket_area> area_;
    uint32_t checksum_ = 1000;
};

// Taken by one host, then refused by each other one and by the first
// again, whichever host takes it first.
TEST_F(Farm, TakenOnceAcrossHosts)
{
    redis_server redis;
    ASSERT_TRUE(redis.started());
    start_farm(redis);
    taken_once_round_the_hosts();
    // What a user sees: quendel-client served by the farm's first host.
    auto r = k4test::run_program("quendel-client", {"server", "42"}, s_.env(*area_));
    EXPECT_EQ(r.status, 0) << r.err;
}

// Hosts of both byte orders share one Redis: what one takes, the others
// refuse, whichever order it was taken in.
class BigEndianFarm : public Farm {
protected:
    void SetUp() override
    {
        if (std::getenv("K4_TARGET_SERVER") == nullptr)
            GTEST_SKIP() << "no big-endian server: K4_TARGET_SERVER is not set (scripts/bigendian.sh sets it)";
        Farm::SetUp();
    }
    std::string program(int i) const override
    {
        return i == 0 ? Farm::program(i) : std::string(std::getenv("K4_TARGET_SERVER"));
    }
};

TEST_F(BigEndianFarm, TakenOnceAcrossByteOrders)
{
    redis_server redis;
    ASSERT_TRUE(redis.started());
    start_farm(redis);
    taken_once_round_the_hosts();
}

// One request sent to two hosts at the same instant: exactly one takes it.
TEST_F(Farm, SentToTwoAtOnceTakenOnce)
{
    redis_server redis;
    ASSERT_TRUE(redis.started());
    start_farm(redis);
    for (int round = 0; round < 20; round++) {
        k4::KTEXT_ST req = request();
        int a = connect_to(round % HOSTS), b = connect_to((round + 1) % HOSTS);
        send_request(a, req);
        send_request(b, req);
        int taken = answered(a) + answered(b);
        EXPECT_EQ(taken, 1) << "round " << round;
    }
}

// Redis stopped under load and started again: every request while it is
// away is refused with the cache's status and says why; none is taken
// twice, before, during or after; the first request after Redis is back is
// served by every host.
TEST_F(Farm, RedisStoppedMidLoad)
{
    redis_server redis;
    ASSERT_TRUE(redis.started());
    start_farm(redis);
    std::vector<k4::KTEXT_ST> taken;
    int sent = 0;
    auto load = [&](int count, bool served) {
        for (int i = 0; i < count; i++, sent++) {
            k4::KTEXT_ST req = request();
            EXPECT_EQ(send_to(i % HOSTS, req), served) << "request " << sent + 1;
            if (served)
                taken.push_back(req);
        }
    };
    load(9, true);
    ASSERT_TRUE(redis.stop());
    // Redis is away for at least two seconds of the load: what it took in
    // the second before it went is then behind the mark it keeps anew.
    long long away_since = k4test::wall_seconds();
    while (k4test::wall_seconds() < away_since + 3)
        load(HOSTS, false);
    ASSERT_TRUE(redis.start());
    for (int i = 0; i < HOSTS; i++) {
        taken.push_back(request());
        EXPECT_TRUE(send_to(i, taken.back())) << "host " << i << " back at once:\n" << log(i);
    }
    load(9, true);
    // Every request taken, once more, each to another host than before: none
    // is taken again, though Redis forgot what it held before it stopped.
    for (std::size_t i = 0; i < taken.size(); i++)
        EXPECT_FALSE(send_to(static_cast<int>(i + 1) % HOSTS, taken[i])) << "replay of request " << i + 1;
    for (int i = 0; i < HOSTS; i++)
        EXPECT_GT(logged(i, refused(k4::K4_REPLAY_UNAVAILABLE) + ": " + redis.address() +
                                ": cannot connect: Connection refused"),
                  0u)
            << log(i);
}

// Redis frozen: every request is refused within the deadline, saying so,
// and no host hangs; once Redis runs again every host serves.
TEST_F(Farm, RedisFrozen)
{
    redis_server redis;
    ASSERT_TRUE(redis.started());
    start_farm(redis, {"--redis-timeout", "300"});
    for (int i = 0; i < HOSTS; i++)
        ASSERT_TRUE(send_to(i, request()));
    redis.freeze();
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < HOSTS; i++)
            EXPECT_FALSE(send_to(i, request())) << "host " << i;
    redis.thaw();
    for (int i = 0; i < HOSTS; i++) {
        EXPECT_TRUE(send_to(i, request())) << "host " << i << ":\n" << log(i);
        EXPECT_EQ(logged(i, refused(k4::K4_REPLAY_UNAVAILABLE) + ": " + redis.address() + ": no answer within 300 ms"),
                  2u)
            << log(i);
    }
}

// What Redis refuses, each host logs with its words, and no request is
// taken; the password is in no log.
struct refusal_case {
    const char *name;
    std::function<std::vector<std::string>(redis_server &)> arrange;  // the hosts' extra options
    const char *log;
    bool warned_at_start;  // Redis refuses even the PING of the server's start
};

class FarmRefused : public Farm, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(FarmRefused, EveryRequestRefusedWithWhy)
{
    redis_server redis({}, PASSWORD);
    ASSERT_TRUE(redis.started());
    start_farm(redis, GetParam().arrange(redis));
    for (int i = 0; i < HOSTS; i++) {
        EXPECT_FALSE(send_to(i, request()));
        std::string want = refused(k4::K4_REPLAY_UNAVAILABLE) + ": " + redis.address() + ": " + GetParam().log;
        EXPECT_TRUE(hosts_[static_cast<std::size_t>(i)]->process->wait_for_stderr(want)) << log(i);
        std::string warning = "warning: replay cache " + redis.address() + ": " + GetParam().log;
        EXPECT_EQ(log(i).find(warning) != std::string::npos, GetParam().warned_at_start) << log(i);
        EXPECT_EQ(log(i).find("; every request is refused until Redis answers") != std::string::npos,
                  GetParam().warned_at_start)
            << log(i);
        EXPECT_EQ(log(i).find(PASSWORD), std::string::npos) << log(i);
    }
}

const refusal_case refusal_cases[] = {
    {"WrongPassword",
     [](redis_server &r) {
         return std::vector<std::string>{"--redis-password-file", r.write_file("wrong", "not-the-password\n")};
     },
     "Redis refused the login: WRONGPASS", true},
    {"NoPassword", [](redis_server &) { return std::vector<std::string>{}; }, "Redis answered: NOAUTH", true},
    {"CommandRefused",
     [](redis_server &r) {
         r.cli({"ACL", "SETUSER", "reader", "on", std::string(">") + PASSWORD, "~*", "+get", "+ping"});
         return std::vector<std::string>{"--redis-user", "reader", "--redis-password-file",
                                         r.write_file("password", PASSWORD)};
     },
     "Redis answered: NOPERM", false},
};

INSTANTIATE_TEST_SUITE_P(, FarmRefused, ::testing::ValuesIn(refusal_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// The right password and an ACL user allowed what the cache needs: served.
TEST_F(Farm, AclUserServed)
{
    redis_server redis({}, PASSWORD);
    ASSERT_TRUE(redis.started());
    redis.cli({"ACL", "SETUSER", "farm", "on", std::string(">") + PASSWORD, "~k4replay:*", "+set", "+get", "+ping"});
    start_farm(redis, {"--redis-user", "farm", "--redis-password-file", redis.write_file("password", PASSWORD)});
    k4::KTEXT_ST req = request();
    EXPECT_TRUE(send_to(0, req));
    EXPECT_FALSE(send_to(1, req));
    EXPECT_EQ(log(0).find("warning: replay cache"), std::string::npos) << log(0);
}

// A server does not start on a password file that others can read, nor
// with a password in the address; it says what to change.
TEST_F(Farm, StartRefused)
{
    redis_server redis({}, PASSWORD);
    ASSERT_TRUE(redis.started());
    std::string file = redis.write_file("password", PASSWORD);
    ::chmod(file.c_str(), 0644);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--replay-cache", redis.address(), "--redis-password-file", file},
         "k4-hello-server: --replay-cache " + redis.address() + ": password file " + file +
             ": mode 0644 lets everyone read the password: chmod 600 " + file + "\n"},
        {{"--replay-cache", "redis://farm:" + std::string(PASSWORD) + "@127.0.0.1:1"},
         "no password in the address, where anyone on the host can read it: put it in a password file\n"},
        {{"--replay-cache", "rediss://127.0.0.1:1"}, "TLS (rediss://) is not available"},
        {{"--replay-cache", redis.address(), "--redis-timeout", "0"},
         "k4-hello-server: --redis-timeout 0: the deadline is from 1 to 60000 ms\n"},
        {{"--redis-user", "farm"}, "they need --replay-cache redis://...\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--keyfile",  hosts_[0]->keyfile,
                                         "--listen",   hosts_[0]->address + ":" + std::to_string(s_.server_port()),
                                         "--instance", "server"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        s_.write_files();
        auto r = k4test::run_program(k4test::bin_path("k4-hello-server"), args, s_.env());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

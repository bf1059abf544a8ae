// The shared replay cache (redis/redis_cache.h) against a real redis-server
// on loopback: one host's acceptance is every other host's refusal, an
// authenticator raced by many processes is taken once, keys are scoped by
// service and carry nothing but the digest, they live as long as a host may
// take the authenticator, and every way Redis cannot answer refuses the
// request and says why, until Redis is back. Also the address's forms and
// the password file's checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/server.h"
#include "redis/redis_address.h"
#include "redis/redis_cache.h"
#include "support/harness.h"
#include "support/redis_server.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using k4test::redis_server;

struct cache_closer {
    void operator()(k4::redis_cache *c) const { k4::krb_redis_close(c); }
};
using cache_ptr = std::unique_ptr<k4::redis_cache, cache_closer>;

k4::redis_cache_settings settings_for(const std::string &address)
{
    static std::string kept;
    kept = address;
    k4::redis_cache_settings s;
    s.address = kept.c_str();
    s.service = "quendel";
    s.instance = "server";
    s.realm = "TEST.REALM";
    // Generous, so that a busy test machine's slow answer is not taken for a
    // Redis that cannot answer; the deadline's own case sets a short one.
    s.timeout_ms = 2000;
    return s;
}

cache_ptr open_cache(const k4::redis_cache_settings &s)
{
    k4::redis_cache *c = nullptr;
    char why[k4::K4_REDIS_WHY_LEN];
    EXPECT_EQ(k4::krb_redis_open(&s, &c, why, sizeof why), k4::KSUCCESS) << why;
    return cache_ptr(c);
}

// An accepted authenticator of alice's, stamped `ahead` seconds from now,
// whose digest is 32 printable bytes from `seed` (so that redis-cli can
// name its key).
k4::replay_entry entry(char seed, int ahead = 0, uint32_t now = static_cast<uint32_t>(k4test::wall_seconds()))
{
    k4::replay_entry e{};
    std::strcpy(e.pname, "alice");
    std::strcpy(e.pinst, "admin");
    std::strcpy(e.prealm, "TEST.REALM");
    e.time_sec = now + static_cast<uint32_t>(ahead);
    e.time_usec = 7;
    for (std::size_t i = 0; i < sizeof e.digest; i++)
        e.digest[i] = static_cast<unsigned char>('a' + (seed + i) % 26);
    return e;
}

std::string digest_text(const k4::replay_entry &e)
{
    return std::string(reinterpret_cast<const char *>(e.digest), sizeof e.digest);
}

uint32_t now() { return static_cast<uint32_t>(k4test::wall_seconds()); }

int check(k4::redis_cache *c, const k4::replay_entry &e, uint32_t at = now()) { return k4::krb_redis_check(&e, at, c); }

// The connections Redis has taken since it started.
long connections_received(const redis_server &r)
{
    std::string info = r.cli({"INFO", "stats"}).out;
    std::size_t at = info.find("total_connections_received:");
    return at == std::string::npos ? -1 : std::stol(info.substr(at + std::strlen("total_connections_received:")));
}

// Two hosts of a farm, each with its own cache on one Redis: whichever
// takes an authenticator first, the other and the first again refuse it.
TEST(RedisCache, OneHostTakesItEveryOtherRefuses)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    cache_ptr a = open_cache(settings_for(r.address())), b = open_cache(settings_for(r.address()));
    auto first = entry(1), second = entry(2);
    EXPECT_EQ(check(a.get(), first), k4::KSUCCESS) << k4::krb_redis_why(a.get());
    EXPECT_EQ(check(b.get(), first), k4::RD_AP_REPEAT);
    EXPECT_EQ(check(a.get(), first), k4::RD_AP_REPEAT);
    EXPECT_EQ(check(b.get(), second), k4::KSUCCESS) << k4::krb_redis_why(b.get());
    EXPECT_EQ(check(a.get(), second), k4::RD_AP_REPEAT);
    EXPECT_STREQ(k4::krb_redis_why(a.get()), "");
}

// Over the Unix socket as over TCP.
TEST(RedisCache, UnixSocket)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    cache_ptr c = open_cache(settings_for(r.unix_address()));
    EXPECT_EQ(check(c.get(), entry(3)), k4::KSUCCESS) << k4::krb_redis_why(c.get());
    EXPECT_EQ(check(c.get(), entry(3)), k4::RD_AP_REPEAT);
}

// Processes racing on one authenticator at the same instant: Redis lets
// exactly one of them take it.
TEST(RedisCache, RacedByManyTakenOnce)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    constexpr int RACERS = 12;
    auto e = entry(4);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> racers;
    for (int i = 0; i < RACERS; i++) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            cache_ptr c = open_cache(settings_for(r.address()));
            // Connected and ready before the start: only the SET races.
            if (k4::krb_redis_ping(c.get()) != k4::KSUCCESS)
                ::_exit(3);
            char start;
            if (::read(go[0], &start, 1) != 0)
                ::_exit(4);
            int status = check(c.get(), e);
            ::_exit(status == k4::KSUCCESS ? 0 : status == k4::RD_AP_REPEAT ? 1 : 2);
        }
        racers.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // every racer's read returns at once
    int taken = 0, refused = 0;
    for (pid_t pid : racers) {
        int wstatus = 0;
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(wstatus));
        taken += WEXITSTATUS(wstatus) == 0;
        refused += WEXITSTATUS(wstatus) == 1;
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(refused, RACERS - 1);
}

// A cache opened before a fork serves the child on a connection of the
// child's own, and the parent's goes on serving the parent.
TEST(RedisCache, ForkedChildConnectsItself)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    cache_ptr c = open_cache(settings_for(r.address()));
    ASSERT_EQ(check(c.get(), entry(5)), k4::KSUCCESS) << k4::krb_redis_why(c.get());
    long before = connections_received(r);
    pid_t pid = ::fork();
    if (pid == 0) {
        int first = check(c.get(), entry(6)), again = check(c.get(), entry(5));
        c.reset();
        ::_exit(first == k4::KSUCCESS && again == k4::RD_AP_REPEAT ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    // Each redis-cli run is a connection too: this one, and the child's own.
    EXPECT_EQ(connections_received(r), before + 2) << "the child's own connection";
    EXPECT_EQ(check(c.get(), entry(6)), k4::RD_AP_REPEAT) << k4::krb_redis_why(c.get());
    EXPECT_EQ(check(c.get(), entry(7)), k4::KSUCCESS) << k4::krb_redis_why(c.get());
}

// Two services (or farms) sharing one Redis never see each other's
// authenticators: each setting that names the service makes another key.
struct scope_case {
    const char *name;
    std::function<void(k4::redis_cache_settings &)> change;
};

class RedisScope : public ::testing::TestWithParam<scope_case> {};

TEST_P(RedisScope, SameDigestAnotherServiceTakesIt)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    cache_ptr ours = open_cache(settings_for(r.address()));
    k4::redis_cache_settings s = settings_for(r.address());
    GetParam().change(s);
    cache_ptr theirs = open_cache(s);
    EXPECT_EQ(check(ours.get(), entry(8)), k4::KSUCCESS);
    EXPECT_EQ(check(theirs.get(), entry(8)), k4::KSUCCESS) << k4::krb_redis_why(theirs.get());
    EXPECT_EQ(check(theirs.get(), entry(8)), k4::RD_AP_REPEAT);
}

const scope_case scope_cases[] = {
    {"Service", [](k4::redis_cache_settings &s) { s.service = "rcmd"; }},
    {"Instance", [](k4::redis_cache_settings &s) { s.instance = "other"; }},
    {"EmptyInstance", [](k4::redis_cache_settings &s) { s.instance = ""; }},
    {"Realm", [](k4::redis_cache_settings &s) { s.realm = "OTHER.REALM"; }},
    {"Prefix", [](k4::redis_cache_settings &s) { s.prefix = "staging"; }},
};

INSTANTIATE_TEST_SUITE_P(, RedisScope, ::testing::ValuesIn(scope_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// Redis holds the service's name and the digest, nothing else of what the
// client sent: not its name, instance, realm or time.
TEST(RedisCache, OnlyTheDigestReachesRedis)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    cache_ptr c = open_cache(settings_for(r.address()));
    auto e = entry(9);
    ASSERT_EQ(check(c.get(), e), k4::KSUCCESS) << k4::krb_redis_why(c.get());
    std::string key = "k4replay:quendel.server@TEST.REALM:" + digest_text(e);
    auto keys = r.cli({"--raw", "KEYS", "*"}).out;
    EXPECT_NE(keys.find(key + "\n"), std::string::npos) << keys;
    EXPECT_EQ(r.cli({"--raw", "GET", key}).out, "1\n");
    for (const std::string &sent : {std::string("alice"), std::string("admin"), std::to_string(e.time_sec)})
        EXPECT_EQ(keys.find(sent), std::string::npos) << sent << " in " << keys;
}

// A key lives until no host may take its authenticator any more: the skew
// window past the authenticator's time, and the clock spread between the
// hosts, however far ahead or behind it is stamped.
struct life_case {
    const char *name;
    int ahead;
    int spread;
};

class RedisKeyLife : public ::testing::TestWithParam<life_case> {};

TEST_P(RedisKeyLife, CoversTheWindowPastTheStamp)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    k4::redis_cache_settings s = settings_for(r.address());
    s.clock_spread = static_cast<uint32_t>(GetParam().spread);
    cache_ptr c = open_cache(s);
    uint32_t at = now();
    // The mark of Redis's memory first, so that a stamp behind the clock is
    // judged against a memory that began before it.
    ASSERT_EQ(check(c.get(), entry(10, 0, at - k4::K4_CLOCK_SKEW), at - k4::K4_CLOCK_SKEW), k4::KSUCCESS);
    auto e = entry(11, GetParam().ahead, at);
    ASSERT_EQ(check(c.get(), e, at), k4::KSUCCESS) << k4::krb_redis_why(c.get());
    long ttl = std::stol(r.cli({"TTL", "k4replay:quendel.server@TEST.REALM:" + digest_text(e)}).out);
    long want = GetParam().ahead + k4::K4_CLOCK_SKEW + GetParam().spread;
    EXPECT_LE(ttl, want);
    EXPECT_GE(ttl, want - 5) << "the key would go before a host may still take the authenticator";
}

const life_case life_cases[] = {
    {"StampedNow", 0, 60},
    {"AtTheWindowAhead", k4::K4_CLOCK_SKEW, 60},
    {"AtTheWindowBehind", -k4::K4_CLOCK_SKEW, 60},
    {"NoSpread", 0, 0},
    {"WideSpread", 100, 600},
};

INSTANTIATE_TEST_SUITE_P(, RedisKeyLife, ::testing::ValuesIn(life_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// Every way Redis cannot say whether it saw the authenticator refuses the
// request with K4_REPLAY_UNAVAILABLE and says why; the password never
// shows in that text.
struct failure_case {
    const char *name;
    // Prepares Redis and the settings; the cache is opened after.
    std::function<void(redis_server &, k4::redis_cache_settings &)> arrange;
    const char *why;
};

const char *const PASSWORD = "s3cret-farm-password";

class RedisFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(RedisFailure, RefusedWithTheReason)
{
    redis_server r({}, PASSWORD);
    ASSERT_TRUE(r.started());
    k4::redis_cache_settings s = settings_for(r.address());
    static std::string file;
    file = r.write_file("password", std::string(PASSWORD) + "\n");
    s.password_file = file.c_str();
    GetParam().arrange(r, s);
    cache_ptr c = open_cache(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(check(c.get(), entry(12)), k4::K4_REPLAY_UNAVAILABLE);
    std::string why = k4::krb_redis_why(c.get());
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    EXPECT_EQ(why.find(r.address() + ": "), 0u) << why;
    EXPECT_EQ(why.find(PASSWORD), std::string::npos) << why;
    r.thaw();
}

const failure_case failure_cases[] = {
    {"NothingListens", [](redis_server &r, k4::redis_cache_settings &) { r.stop(); },
     "cannot connect: Connection refused"},
    {"WrongPassword",
     [](redis_server &r, k4::redis_cache_settings &s) {
         static std::string wrong;
         wrong = r.write_file("wrong", "not-the-password\n");
         s.password_file = wrong.c_str();
     },
     "Redis refused the login: WRONGPASS"},
    {"NoPassword", [](redis_server &, k4::redis_cache_settings &s) { s.password_file = nullptr; },
     "Redis answered: NOAUTH"},
    {"UserMayNotWrite",
     [](redis_server &r, k4::redis_cache_settings &s) {
         r.cli({"ACL", "SETUSER", "reader", "on", std::string(">") + PASSWORD, "~*", "+get", "+ping"});
         s.user = "reader";
     },
     "Redis answered: NOPERM"},
    {"Frozen",
     [](redis_server &r, k4::redis_cache_settings &s) {
         r.freeze();
         s.timeout_ms = 200;
     },
     "no answer within 200 ms"},
    {"OutOfMemory",
     [](redis_server &r, k4::redis_cache_settings &) {
         r.cli({"CONFIG", "SET", "maxmemory", "1"});
     },
     "Redis answered: OOM"},
};

INSTANTIATE_TEST_SUITE_P(, RedisFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// An ACL user allowed what the cache needs logs in and is served.
TEST(RedisCache, AclUserServed)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    r.cli({"ACL", "SETUSER", "farm", "on", std::string(">") + PASSWORD, "~k4replay:*", "+set", "+get", "+ping"});
    k4::redis_cache_settings s = settings_for(r.address());
    std::string file = r.write_file("password", PASSWORD);
    s.user = "farm";
    s.password_file = file.c_str();
    cache_ptr c = open_cache(s);
    EXPECT_EQ(check(c.get(), entry(13)), k4::KSUCCESS) << k4::krb_redis_why(c.get());
    EXPECT_EQ(check(c.get(), entry(13)), k4::RD_AP_REPEAT);
}

// Redis stopped and started again: refused while it is away, served on the
// first request after it is back, on the connection the cache had before
// as on a new one. It comes back empty, so an authenticator stamped before
// it began to remember again, which it may have taken before, is refused.
TEST(RedisCache, BackOnTheFirstRequestAfterARestart)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    cache_ptr used = open_cache(settings_for(r.address())), idle = open_cache(settings_for(r.address()));
    uint32_t t0 = now();
    auto before = entry(14, 0, t0);
    ASSERT_EQ(check(used.get(), before, t0), k4::KSUCCESS) << k4::krb_redis_why(used.get());
    ASSERT_TRUE(r.stop());
    EXPECT_EQ(check(used.get(), entry(15, 0, t0 + 1), t0 + 1), k4::K4_REPLAY_UNAVAILABLE);
    EXPECT_EQ(check(idle.get(), entry(15, 0, t0 + 1), t0 + 1), k4::K4_REPLAY_UNAVAILABLE);
    ASSERT_TRUE(r.start());
    ASSERT_EQ(check(used.get(), entry(14, 1, t0 + 10), t0 + 10), k4::KSUCCESS) << k4::krb_redis_why(used.get());
    // Reconnected after its failure, and once served, broken under it by
    // the next restart.
    ASSERT_EQ(check(idle.get(), entry(16, 1, t0 + 10), t0 + 10), k4::KSUCCESS) << k4::krb_redis_why(idle.get());
    ASSERT_TRUE(r.stop());
    ASSERT_TRUE(r.start());
    EXPECT_EQ(check(idle.get(), entry(17, 0, t0 + 20), t0 + 20), k4::KSUCCESS) << k4::krb_redis_why(idle.get());

    EXPECT_EQ(check(used.get(), before, t0 + 20), k4::K4_REPLAY_UNAVAILABLE) << "the replay of one taken before";
    EXPECT_NE(std::string(k4::krb_redis_why(used.get())).find("stamped before"), std::string::npos)
        << k4::krb_redis_why(used.get());
}

// A connection that a ping made reads Redis's mark too, on its first
// check: a Redis that has just started (without the data of its last run)
// refuses an authenticator stamped well before, which it may have taken
// then, as a cache that connected for its check does.
TEST(RedisCache, ConnectedByAPingStillKnowsWhenRedisBeganToRemember)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    cache_ptr pinged = open_cache(settings_for(r.address())), checked = open_cache(settings_for(r.address()));
    ASSERT_EQ(k4::krb_redis_ping(pinged.get()), k4::KSUCCESS) << k4::krb_redis_why(pinged.get());
    uint32_t at = now();
    EXPECT_EQ(check(pinged.get(), entry(30, -10, at), at), k4::K4_REPLAY_UNAVAILABLE);
    EXPECT_EQ(check(checked.get(), entry(31, -10, at), at), k4::K4_REPLAY_UNAVAILABLE);
    EXPECT_EQ(check(pinged.get(), entry(32, 0, at), at), k4::KSUCCESS) << k4::krb_redis_why(pinged.get());
}

// The TIME_WAIT sockets of this host whose far end is the port: closed
// connections whose side here closed first (-1 when the host does not say).
long time_waits_towards(uint16_t port)
{
    std::string table = k4test::read_file("/proc/net/tcp");
    if (table.empty())
        return -1;
    char far_end[16];
    std::snprintf(far_end, sizeof far_end, ":%04X 06 ", port);
    long n = 0;
    for (std::size_t at = 0; (at = table.find(far_end, at)) != std::string::npos; at++)
        n++;
    return n;
}

// A cache closed after its checks (a worker that served its client) has
// Redis close the connection first: the minute of TIME_WAIT then stays
// with Redis, and a server that connects for each client does not run out
// of ports towards it.
TEST(RedisCache, ClosedByRedisFirst)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    long before = time_waits_towards(r.port());
    if (before < 0)
        GTEST_SKIP() << "this host has no /proc/net/tcp to count TIME_WAIT sockets in";
    for (int i = 0; i < 10; i++) {
        cache_ptr c = open_cache(settings_for(r.address()));
        ASSERT_EQ(check(c.get(), entry(static_cast<char>(40 + i))), k4::KSUCCESS) << k4::krb_redis_why(c.get());
    }
    EXPECT_EQ(time_waits_towards(r.port()), before);
}

// Settings and password files that open refuses, with what to mend.
struct open_case {
    const char *name;
    std::function<void(redis_server &, k4::redis_cache_settings &)> arrange;
    const char *why;
};

class RedisOpen : public ::testing::TestWithParam<open_case> {};

TEST_P(RedisOpen, RefusedWithWhatToMend)
{
    redis_server r;
    ASSERT_TRUE(r.started());
    k4::redis_cache_settings s = settings_for(r.address());
    GetParam().arrange(r, s);
    k4::redis_cache *c = nullptr;
    char why[k4::K4_REDIS_WHY_LEN] = "";
    EXPECT_EQ(k4::krb_redis_open(&s, &c, why, sizeof why), k4::KFAILURE);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(std::string(why).find(GetParam().why), std::string::npos) << why;
    EXPECT_EQ(std::string(why).find(PASSWORD), std::string::npos) << why;
}

void password_file(redis_server &r, k4::redis_cache_settings &s, const std::string &content, mode_t mode)
{
    static std::string path;
    path = r.write_file("password", content);
    ::chmod(path.c_str(), mode);
    s.password_file = path.c_str();
}

const open_case open_cases[] = {
    {"OthersMayRead", [](redis_server &r, auto &s) { password_file(r, s, PASSWORD, 0604); },
     "mode 0604 lets everyone read the password: chmod 600 "},
    {"GroupMayWrite", [](redis_server &r, auto &s) { password_file(r, s, PASSWORD, 0620); },
     "mode 0620 lets others than its owner change the password: chmod 600 "},
    {"OthersMayWrite", [](redis_server &r, auto &s) { password_file(r, s, PASSWORD, 0602); },
     "mode 0602 lets others than its owner change the password"},
    {"EmptyFirstLine", [](redis_server &r, auto &s) { password_file(r, s, std::string("\n") + PASSWORD, 0600); },
     "its first line, the password, is empty"},
    {"TooLong", [](redis_server &r, auto &s) { password_file(r, s, std::string(600, 'x'), 0600); },
     "longer than 511 bytes"},
    {"Missing",
     [](redis_server &, auto &s) {
         static const char *none = "/nonexistent/password";
         s.password_file = none;
     },
     "password file /nonexistent/password: cannot open: No such file or directory"},
    {"Directory",
     [](redis_server &, auto &s) {
         static const char *tmp = "/tmp";
         s.password_file = tmp;
     },
     "password file /tmp: a directory, not a password file"},
    {"UserWithoutPassword", [](redis_server &, auto &s) { s.user = "farm"; }, "give its password file too"},
    {"NoDeadline", [](redis_server &, auto &s) { s.timeout_ms = 0; }, "the deadline is from 1 to 60000 ms"},
    {"BadAddress", [](redis_server &, auto &s) { s.address = "redis://user:pw@127.0.0.1:1"; },
     "no password in the address"},
    {"NoRealm", [](redis_server &, auto &s) { s.realm = ""; }, "the service and realm must not be empty"},
    // Names that would run into another service's in the key:
    // quendel.server with no instance is quendel with instance server.
    {"DotInTheService", [](redis_server &, auto &s) { s.service = "quendel.server", s.instance = ""; },
     "service quendel.server: no '.', '@' or ':' in it"},
    {"AtInTheInstance", [](redis_server &, auto &s) { s.instance = "server@TEST.REALM"; },
     "instance server@TEST.REALM: no '.', '@' or ':' in it"},
    {"ColonInTheRealm", [](redis_server &, auto &s) { s.realm = "A:B"; }, "realm A:B: no '@' or ':' in it"},
    {"ColonInThePrefix", [](redis_server &, auto &s) { s.prefix = "a:b"; }, "prefix a:b: no ':' in it"},
};

INSTANTIATE_TEST_SUITE_P(, RedisOpen, ::testing::ValuesIn(open_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// A password file of another user is refused: whoever owns it chooses the
// password, and so which Redis the farm trusts with its replays.
TEST(RedisCache, PasswordFileOfAnotherUserRefused)
{
    auto spare = k4test::spare_users(1);
    if (spare.empty())
        GTEST_SKIP() << "needs root and a spare user id to own the file";
    redis_server r;
    ASSERT_TRUE(r.started());
    k4::redis_cache_settings s = settings_for(r.address());
    std::string path = r.write_file("password", PASSWORD);
    ASSERT_EQ(::chown(path.c_str(), spare[0], static_cast<gid_t>(-1)), 0);
    s.password_file = path.c_str();
    k4::redis_cache *c = nullptr;
    char why[k4::K4_REDIS_WHY_LEN] = "";
    EXPECT_EQ(k4::krb_redis_open(&s, &c, why, sizeof why), k4::KFAILURE);
    EXPECT_NE(
        std::string(why).find("owned by user " + std::to_string(spare[0]) + ", who would choose the password: chown " +
                              std::to_string(::geteuid()) + " " + path + " and chmod 600 " + path),
        std::string::npos)
        << why;
}

// A password file its group may read is taken, as a key file is, with a
// warning; one of 0600 without.
TEST(RedisCache, PasswordFileOfTheGroupTakenWithAWarning)
{
    redis_server r({}, PASSWORD);
    ASSERT_TRUE(r.started());
    for (mode_t mode : {0640, 0600}) {
        k4::redis_cache_settings s = settings_for(r.address());
        std::string path = r.write_file("password", PASSWORD);
        ::chmod(path.c_str(), mode);
        s.password_file = path.c_str();
        k4::redis_cache *c = nullptr;
        char why[k4::K4_REDIS_WHY_LEN] = "?";
        ASSERT_EQ(k4::krb_redis_open(&s, &c, why, sizeof why), k4::KSUCCESS) << why;
        cache_ptr kept(c);
        EXPECT_EQ(std::string(why), mode == 0640 ? "password file " + path +
                                                       ": mode 0640 lets its group read the password: chmod 600 " +
                                                       path + " unless the group must"
                                                 : "");
        EXPECT_EQ(check(c, entry(static_cast<char>(20 + mode % 7))), k4::KSUCCESS) << k4::krb_redis_why(c);
    }
}

// The forms of the address.
struct address_case {
    const char *text;
    bool good;
    const char *shown_or_why;
};

class RedisAddress : public ::testing::TestWithParam<address_case> {};

TEST_P(RedisAddress, ParsedOrRefused)
{
    k4::redis_address a;
    std::string why;
    ASSERT_EQ(k4::parse_redis_address(GetParam().text, &a, &why), GetParam().good) << why;
    if (GetParam().good)
        EXPECT_EQ(k4::redis_address_text(a), GetParam().shown_or_why);
    else
        EXPECT_NE(why.find(GetParam().shown_or_why), std::string::npos) << why;
}

const address_case address_cases[] = {
    {"redis://127.0.0.1:7000", true, "redis://127.0.0.1:7000"},
    {"redis://cache.example.org", true, "redis://cache.example.org:6379"},
    {"redis://[::1]:7000", true, "redis://[::1]:7000"},
    {"redis://[::1]", true, "redis://[::1]:6379"},
    {"redis://127.0.0.1:7000/", true, "redis://127.0.0.1:7000"},
    {"unix:/run/redis/redis.sock", true, "unix:/run/redis/redis.sock"},
    {"rediss://127.0.0.1:7000", false, "TLS (rediss://) is not available"},
    {"redis://farm:pw@127.0.0.1:7000", false, "no password in the address"},
    {"http://127.0.0.1:7000", false, "redis://HOST[:PORT] or unix:/PATH"},
    {"127.0.0.1:7000", false, "redis://HOST[:PORT] or unix:/PATH"},
    {"redis://127.0.0.1:0", false, "a number from 1 to 65535"},
    {"redis://127.0.0.1:65536", false, "a number from 1 to 65535"},
    {"redis://127.0.0.1:", false, "a number from 1 to 65535"},
    {"redis://127.0.0.1:7000/0", false, "a number from 1 to 65535"},
    {"redis://", false, "the host is a name or an address"},
    {"redis://[::1", false, "in brackets"},
    {"unix:redis.sock", false, "absolute path"},
    {"", false, "redis://HOST[:PORT] or unix:/PATH"},
};

INSTANTIATE_TEST_SUITE_P(, RedisAddress, ::testing::ValuesIn(address_cases));

}  // namespace

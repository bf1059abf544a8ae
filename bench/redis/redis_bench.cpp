// The replay cache in Redis against the library's own, on loopback with a
// real redis-server that this program starts (its own port and folder, no
// persistence) and stops:
//
//   verify  krb_rd_req verifications a second and the time of one, with the
//           built-in cache and with the Redis one, from 1 and from 16
//           processes at once (each its own requests, sealed beforehand),
//           and the memory Redis takes per key; and the Redis one with a
//           new connection for each request (redis-new), as a server that
//           forks a worker per client has;
//   farm    three k4-hello-servers sharing one key and one Redis, 16 client
//           processes sending requests for some seconds, and a replayer
//           that once a second resends a request one host took to another:
//           accepted, refused as replays, refused for Redis, and how many
//           replays got through (0 is the only right answer).
//
//     k4-redis-bench [verify|farm|all] [REQUESTS_PER_PROCESS] [FARM_SECONDS]
//
// Prints one line per figure. Not a test: nothing here fails on a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/server.h"
#include "redis/redis_cache.h"
#include "support/harness.h"
#include "support/redis_server.h"
#include "support/requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;
using k4test::redis_server;

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// ------------------------------------------------------------ verify

const unsigned char SERVICE_KEY[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

k4::service_key service()
{
    k4::service_key k{};
    std::strcpy(k.name, "quendel");
    std::strcpy(k.instance, "bench");
    std::strcpy(k.realm, "BENCH.REALM");
    k.kvno = 1;
    std::memcpy(k.key, SERVICE_KEY, 8);
    return k;
}

// `count` requests of client `who`, each with its own checksum.
std::vector<k4::KTEXT_ST> sealed_requests(int who, int count)
{
    k4::ap_ticket_fields t{};
    t.little = k4::host_byte_order();
    std::snprintf(t.pname, sizeof t.pname, "user%d", who);
    std::strcpy(t.prealm, "BENCH.REALM");
    std::strcpy(t.service, "quendel");
    std::strcpy(t.sinstance, "bench");
    const unsigned char session[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    std::memcpy(t.session, session, 8);
    t.session[7] = static_cast<unsigned char>(0x80 | (who & 0x7f));
    k4::des_fixup_key_parity(t.session);
    t.life = 96;
    t.issue = static_cast<uint32_t>(k4test::wall_seconds());
    std::vector<k4::KTEXT_ST> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        k4::ap_authent_fields a = k4test::authent_of(t, static_cast<uint32_t>(i + 1));
        auto req = k4test::seal_request(t, a, SERVICE_KEY, 1, "BENCH.REALM");
        out.push_back(*req);
    }
    return out;
}

struct worker_result {
    int accepted;
    int refused;
    double wall;           // seconds for all of its requests
    double latency_us[3];  // median, 90th and 99th percentile of one call
};

// One worker: its requests sealed, then (once the pipe closes) verified.
// The bench's cache on Redis at `address`, not yet connected.
k4::redis_cache *open_cache(const std::string &address)
{
    k4::redis_cache_settings s;
    s.address = address.c_str();
    s.service = "quendel";
    s.instance = "bench";
    s.realm = "BENCH.REALM";
    k4::redis_cache *cache = nullptr;
    char why[k4::K4_REDIS_WHY_LEN];
    if (k4::krb_redis_open(&s, &cache, why, sizeof why) != 0)
        std::fprintf(stderr, "redis: %s\n", why);
    return cache;
}

// One worker: its requests sealed, then (once the pipe closes) verified.
// With `fresh`, each request on a connection of its own, as a server that
// forks a worker for each client makes one.
worker_result verify_worker(int who, int count, const std::string &redis_address, bool fresh, int go_fd)
{
    std::vector<k4::KTEXT_ST> reqs = sealed_requests(who, count);
    k4::redis_cache *cache = nullptr;
    if (!redis_address.empty()) {
        cache = open_cache(redis_address);
        if (k4::krb_redis_ping(cache) != 0)
            std::fprintf(stderr, "redis: %s\n", k4::krb_redis_why(cache));
        k4::krb_set_replay_cache(k4::krb_redis_check, cache);
    } else {
        k4::krb_set_replay_cache(nullptr, nullptr);
    }
    k4::service_key key = service();
    k4::in_addr from{0};
    char start;
    if (::read(go_fd, &start, 1) != 0)
        std::fprintf(stderr, "start pipe: unexpected byte\n");
    std::vector<double> each;
    each.reserve(reqs.size());
    worker_result r{};
    auto t0 = clock_type::now();
    for (const auto &req : reqs) {
        k4::AUTH_DAT ad{};
        auto t = clock_type::now();
        if (fresh) {
            cache = open_cache(redis_address);
            k4::krb_set_replay_cache(k4::krb_redis_check, cache);
        }
        int status = k4::krb_rd_req(&req, &key, from, &ad);
        each.push_back(seconds_since(t) * 1e6);
        (status == 0 ? r.accepted : r.refused)++;
        if (status != 0 && r.refused == 1)
            std::fprintf(stderr, "worker %d: refused with %d (%s) %s\n", who, status, k4::krb_server_err_text(status),
                         cache ? k4::krb_redis_why(cache) : "");
        if (fresh) {
            // As a worker does once its client is served: not in the
            // client's time, in the throughput.
            k4::krb_set_replay_cache(nullptr, nullptr);
            k4::krb_redis_close(cache);
            cache = nullptr;
        }
    }
    r.wall = seconds_since(t0);
    std::sort(each.begin(), each.end());
    const double at[3] = {0.5, 0.9, 0.99};
    for (int i = 0; i < 3; i++)
        r.latency_us[i] = each[static_cast<std::size_t>(at[i] * static_cast<double>(each.size() - 1))];
    k4::krb_set_replay_cache(nullptr, nullptr);
    k4::krb_redis_close(cache);
    return r;
}

// `procs` workers at once; prints their sum and the slowest's percentiles.
void verify_run(const char *cache_name, int procs, int count, const std::string &redis_address, bool fresh = false)
{
    int go[2], results[2];
    if (::pipe(go) != 0 || ::pipe(results) != 0)
        return;
    std::vector<pid_t> pids;
    for (int w = 0; w < procs; w++) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            worker_result r = verify_worker(w, count, redis_address, fresh, go[0]);
            ssize_t n = ::write(results[1], &r, sizeof r);
            ::_exit(n == sizeof r ? 0 : 1);
        }
        pids.push_back(pid);
    }
    ::close(go[0]);
    // The workers seal their requests first; let them finish that.
    ::sleep(procs > 1 ? 3 : 1);
    auto t0 = clock_type::now();
    ::close(go[1]);
    std::vector<worker_result> all;
    for (int w = 0; w < procs; w++) {
        worker_result r{};
        if (::read(results[0], &r, sizeof r) == sizeof r)
            all.push_back(r);
    }
    double wall = seconds_since(t0);
    for (pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
    ::close(results[0]);
    ::close(results[1]);
    long accepted = 0, refused = 0;
    double p50 = 0, p90 = 0, p99 = 0;
    for (const auto &r : all) {
        accepted += r.accepted;
        refused += r.refused;
        p50 += r.latency_us[0] / static_cast<double>(all.size());
        p90 = std::max(p90, r.latency_us[1]);
        p99 = std::max(p99, r.latency_us[2]);
    }
    std::printf(
        "verify  %-9s %2d process%s  %8.0f verifications/s  one call: median %6.1f us, 90th %6.1f us, "
        "99th %7.1f us  (accepted %ld, refused %ld)\n",
        cache_name, procs, procs == 1 ? "  " : "es", static_cast<double>(accepted + refused) / wall, p50, p90, p99,
        accepted, refused);
    std::fflush(stdout);
}

long info_number(const redis_server &r, const std::string &section, const std::string &field)
{
    std::string info = r.cli({"INFO", section}).out;
    std::size_t at = info.find(field + ":");
    return at == std::string::npos ? -1 : std::atol(info.c_str() + at + field.size() + 1);
}

// Tells the cache that this Redis, new and empty, holds every request from
// now on: the workers' requests, sealed before they are verified, are then
// not taken for ones a Redis that lost its data may have seen.
void mark_memory(const redis_server &redis)
{
    redis.cli({"SET", "k4replay:quendel.bench@BENCH.REALM:since", std::to_string(k4test::wall_seconds())});
}

void verify(int count)
{
    redis_server redis;
    if (!redis.started())
        return;
    mark_memory(redis);
    for (int procs : {1, 16}) {
        verify_run("built-in", procs, count, "");
        redis.cli({"FLUSHALL"});
        mark_memory(redis);
        long before = info_number(redis, "memory", "used_memory");
        verify_run("redis", procs, count, redis.address());
        long keys = std::atol(redis.cli({"DBSIZE"}).out.c_str());
        long after = info_number(redis, "memory", "used_memory");
        std::printf("memory  redis    %ld keys: %.0f bytes a key (used_memory %ld -> %ld)\n", keys,
                    static_cast<double>(after - before) / static_cast<double>(keys), before, after);
        verify_run("redis-new", procs, count / 4, redis.address(), true);
    }
}

// --------------------------------------------------------------- farm

constexpr int HOSTS = 3;
constexpr int CLIENTS = 16;

struct farm_site {
    k4test::site s;
    std::vector<k4test::server_host *> hosts;
    std::unique_ptr<k4test::ticket_area> area;
};

int connect_to(const k4test::server_host &h)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(h.process->port());
    ::inet_pton(AF_INET, h.address.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<::sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether host h answered the request (the proof and the greeting).
bool send_to(const k4test::server_host &h, const k4::KTEXT_ST &req)
{
    int fd = connect_to(h);
    if (fd < 0)
        return false;
    std::vector<unsigned char> frame = k4test::framed_request(req.dat, static_cast<std::size_t>(req.length));
    bool sent = ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    bool ok = sent && k4test::read_to_end(fd).size() > 4;
    ::close(fd);
    return ok;
}

struct client_counts {
    long sent;
    long answered;
    long replays;
    long replays_answered;
};

// A client: requests of its own, round the hosts, until the deadline; the
// replayer (who < 0) once a second a request one host took, to the next.
client_counts farm_client(const farm_site &f, int who, double seconds)
{
    client_counts c{};
    auto t0 = clock_type::now();
    uint32_t checksum = static_cast<uint32_t>((who + 2) * 10000000);
    for (long i = 0; seconds_since(t0) < seconds; i++) {
        k4::KTEXT_ST req{};
        if (k4::krb_mk_req(&req, "quendel", "server", "TEST.REALM", ++checksum) != 0)
            break;
        const auto &host = *f.hosts[static_cast<std::size_t>((i + who + HOSTS) % HOSTS)];
        c.sent++;
        bool ok = send_to(host, req);
        c.answered += ok;
        if (who >= 0 || !ok)
            continue;
        ::usleep(1000000);
        c.replays++;
        c.replays_answered += send_to(*f.hosts[static_cast<std::size_t>((i + who + HOSTS + 1) % HOSTS)], req);
    }
    return c;
}

std::size_t count_in(const std::string &log, const std::string &needle)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find(needle, at)) != std::string::npos; at += needle.size())
        n++;
    return n;
}

// Redis stopped for two seconds under one client's load, then started: the
// requests refused while it was away, and the time from its start (once it
// answers) to the first request each host takes.
void recovery(const farm_site &f, redis_server &redis)
{
    uint32_t checksum = 900000000;
    auto request = [&]() {
        k4::KTEXT_ST req{};
        if (k4::krb_mk_req(&req, "quendel", "server", "TEST.REALM", ++checksum) != 0)
            std::fprintf(stderr, "krb_mk_req failed\n");
        return req;
    };
    redis.stop();
    long refused = 0, taken = 0;
    for (auto t0 = clock_type::now(); seconds_since(t0) < 2;)
        for (const auto *h : f.hosts)
            (send_to(*h, request()) ? taken : refused)++;
    redis.start();
    auto back = clock_type::now();
    std::printf("restart Redis away 2 s: %ld requests refused, %ld taken; back:", refused, taken);
    for (std::size_t i = 0; i < f.hosts.size(); i++) {
        int tries = 1;
        while (!send_to(*f.hosts[i], request()) && tries < 1000)
            tries++;
        std::printf(" host %zu served after %.1f ms (%d tr%s)", i, seconds_since(back) * 1e3, tries,
                    tries == 1 ? "y" : "ies");
    }
    std::printf("\n");
}

void farm(double seconds)
{
    redis_server redis;
    if (!redis.started())
        return;
    farm_site f;
    f.s.add_realm("TEST.REALM");
    f.s.add_user("alice", "", "TEST.REALM", "alice-password");
    f.hosts.push_back(&f.s.add_server("SERVER.TEST.LOCAL", "TEST.REALM"));
    for (int i = 1; i < HOSTS; i++) {
        f.hosts.push_back(&f.s.add_server("FARM" + std::to_string(i) + ".TEST.LOCAL", "TEST.REALM"));
        f.hosts.back()->service = f.hosts[0]->service;
    }
    if (!f.s.start_kdcs())
        return;
    f.area = std::make_unique<k4test::ticket_area>(f.s.env());
    if (f.area->login("alice", "alice-password").status != 0)
        return;
    for (auto *h : f.hosts)
        if (!f.s.start_server(*h, {"--instance", "server", "--replay-cache", redis.address()},
                              k4test::bin_path("k4-hello-server")))
            return;
    for (const auto &[name, value] : f.s.env(*f.area))
        ::setenv(name.c_str(), value.c_str(), 1);
    k4::krb_udp_port = 0;
    k4::KTEXT_ST first{};
    if (k4::krb_mk_req(&first, "quendel", "server", "TEST.REALM", 1) != 0)  // the service ticket, once
        return;
    int results[2];
    if (::pipe(results) != 0)
        return;
    std::vector<pid_t> pids;
    for (int who = -1; who < CLIENTS; who++) {
        pid_t pid = ::fork();
        if (pid == 0) {
            client_counts c = farm_client(f, who, seconds);
            ssize_t n = ::write(results[1], &c, sizeof c);
            ::_exit(n == sizeof c ? 0 : 1);
        }
        pids.push_back(pid);
    }
    client_counts sum{};
    for (std::size_t i = 0; i < pids.size(); i++) {
        client_counts c{};
        if (::read(results[0], &c, sizeof c) == sizeof c) {
            sum.sent += c.sent;
            sum.answered += c.answered;
            sum.replays += c.replays;
            sum.replays_answered += c.replays_answered;
        }
    }
    for (pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
    std::size_t accepted = 0, repeat = 0, redis_refused = 0;
    for (auto *h : f.hosts) {
        std::string log = h->process->stderr_text();
        accepted += count_in(log, " authenticated ");
        repeat += count_in(log, "refused: code 34 ");
        redis_refused += count_in(log, "refused: code 257 ");
    }
    std::printf(
        "farm    %d hosts, one Redis, %d clients for %.0f s: %ld requests (%.0f a second), accepted %zu, "
        "refused as replays %zu, refused for Redis %zu; replays sent %ld, replays accepted %ld\n",
        HOSTS, CLIENTS, seconds, sum.sent + sum.replays, static_cast<double>(sum.sent + sum.replays) / seconds,
        accepted, repeat, redis_refused, sum.replays, sum.replays_answered);
    recovery(f, redis);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string what = argc > 1 ? argv[1] : "all";
    int count = argc > 2 ? std::atoi(argv[2]) : 20000;
    double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    ::signal(SIGPIPE, SIG_IGN);
    if (!k4test::redis_installed()) {
        std::fprintf(stderr, "k4-redis-bench: redis-server is not installed (Debian: redis-server)\n");
        return 1;
    }
    if (what == "verify" || what == "all")
        verify(count);
    if (what == "farm" || what == "all")
        farm(seconds);
    return 0;
}

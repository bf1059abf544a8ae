// The example server under load, on loopback against the real k4kdc:
// connections a second served through k4-hello-server (each one a whole
// exchange: framing, request, the mutual answer and the greeting) with 1, 4
// and 16 clients at once, and the time a genuine client waits for its
// answer on an idle server and while 100 connections that dribble the
// framing and 100 silent ones are held. The requests are sealed beforehand
// from alice's ticket, each with its own checksum, so that the server's
// work and not the client's is measured. Prints one line a figure.
//
//     server_bench [SECONDS]      # each throughput round, default 3
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kerberos/krb.h"
#include "support/harness.h"
#include "support/requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

struct target {
    std::string address;
    uint16_t port;
};

int connect_from(const target &to, const std::string &local)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!local.empty()) {
        ::sockaddr_in me{};
        me.sin_family = AF_INET;
        ::inet_pton(AF_INET, local.c_str(), &me.sin_addr);
        ::bind(fd, reinterpret_cast<::sockaddr *>(&me), sizeof me);
    }
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    ::inet_pton(AF_INET, to.address.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One whole exchange: true when the server answered.
bool one_exchange(const target &to, const std::vector<unsigned char> &frame)
{
    int fd = connect_from(to, "");
    if (fd < 0)
        return false;
    bool sent = ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    bool ok = sent && k4test::read_to_end(fd).size() > 4;
    ::close(fd);
    return ok;
}

std::vector<unsigned char> framing(const k4::KTEXT_ST &req)
{
    return k4test::framed_request(req.dat, static_cast<std::size_t>(req.length));
}

// Requests the server has not seen: one checksum each.
class requests {
public:
    requests(const k4::ap_ticket_fields &t, const k4test::server_host &srv) : t_(t), srv_(srv) {}
    std::vector<unsigned char> next()
    {
        std::lock_guard<std::mutex> hold(lock_);
        k4::ap_authent_fields a = k4test::authent_of(t_, ++checksum_);
        auto req = k4test::seal_request(t_, a, srv_.service.key.data(), srv_.service.kvno, srv_.realm);
        return req ? framing(*req) : std::vector<unsigned char>{};
    }
    std::vector<std::vector<unsigned char>> batch(std::size_t n)
    {
        std::vector<std::vector<unsigned char>> out;
        for (std::size_t i = 0; i < n; i++)
            out.push_back(next());
        return out;
    }

private:
    k4::ap_ticket_fields t_;
    const k4test::server_host &srv_;
    std::mutex lock_;
    uint32_t checksum_ = 1000;
};

// Connections a second with `clients` at once for `seconds`.
double throughput(const target &to, requests &made, int clients, int seconds)
{
    auto frames = made.batch(static_cast<std::size_t>(clients) * 6000u * static_cast<std::size_t>(seconds));
    std::atomic<std::size_t> at{0}, served{0}, failed{0};
    auto end = clock_type::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    auto started = clock_type::now();
    for (int c = 0; c < clients; c++)
        threads.emplace_back([&] {
            std::size_t i;
            while (clock_type::now() < end && (i = at++) < frames.size())
                (one_exchange(to, frames[i]) ? served : failed)++;
        });
    for (auto &t : threads)
        t.join();
    double took = std::chrono::duration<double>(clock_type::now() - started).count();
    if (failed > 0)
        std::printf("  (%zu exchanges not answered)\n", failed.load());
    return static_cast<double>(served) / took;
}

// The answer times of `rounds` genuine exchanges, in milliseconds, sorted.
std::vector<double> answer_times(const target &to, requests &made, int rounds)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; i++) {
        auto frame = made.next();
        auto started = clock_type::now();
        bool ok = one_exchange(to, frame);
        double took = std::chrono::duration<double, std::milli>(clock_type::now() - started).count();
        ms.push_back(ok ? took : 1e9);
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

void report(const char *what, const std::vector<double> &ms)
{
    std::printf("%-44s median %.3f ms, 90th %.3f ms, max %.3f ms\n", what, ms[ms.size() / 2], ms[ms.size() * 9 / 10],
                ms.back());
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    k4test::site s;
    s.add_realm("BENCH.REALM");
    s.add_user("alice", "", "BENCH.REALM", "alice-password");
    auto &srv = s.add_server("SERVER.BENCH.LOCAL", "BENCH.REALM");
    if (!s.start_kdcs() ||
        !s.start_server(srv, {"--instance", srv.alias, "--max-connections", "1024", "--max-per-address", "1024"},
                        k4test::bin_path("k4-hello-server")))
        return 1;
    k4test::ticket_area area(s.env());
    if (area.login("alice", "alice-password").status != 0)
        return 1;
    for (const auto &[name, value] : s.env(area))
        ::setenv(name.c_str(), value.c_str(), 1);
    k4::KTEXT_ST first{};
    k4::CREDENTIALS cred{};
    k4::ap_ticket_fields t{};
    if (k4::krb_mk_req(&first, "quendel", srv.alias.c_str(), "BENCH.REALM", 1) != 0 ||
        k4::krb_get_cred("quendel", srv.alias.c_str(), "BENCH.REALM", &cred) != 0 ||
        k4test::open_ticket(cred.ticket_st, srv.service.key.data(), &t) != 0)
        return 1;
    target to{srv.address, srv.process->port()};
    requests made(t, srv);

    for (int clients : {1, 4, 16})
        std::printf("%2d client(s) at once: %8.0f connections a second\n", clients,
                    throughput(to, made, clients, seconds));
    report("genuine client, idle server:", answer_times(to, made, 200));

    std::vector<int> held;
    std::vector<std::string> from;
    for (int i = 0; i < 20; i++)
        from.push_back(k4test::fresh_loopback_address());
    for (int i = 0; i < 200; i++) {
        int fd = connect_from(to, from[static_cast<std::size_t>(i % 20)]);
        if (fd >= 0 && i < 100 && ::write(fd, "A", 1) != 1)
            std::printf("  (a slow connection did not take its byte)\n");
        held.push_back(fd);
    }
    while (k4test::children_of(srv.process->pid(), false).size() < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    report("genuine client, 100 slow + 100 silent held:", answer_times(to, made, 200));
    for (int fd : held)
        ::close(fd);
    return 0;
}

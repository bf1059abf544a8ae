// The example server under load and across its workers: connections that
// dribble or stay silent hold no genuine client up, the deadline counts for
// a client's whole exchange, the caps close the connection over them, and a
// recorded request is refused by another worker and after a restart, the
// workers sharing one replay cache in a file. The loads are held from
// addresses of their own, so the genuine client (from 127.0.0.1) is under
// no cap they fill.
#include "server_fixture.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <poll.h>

using namespace server_test;

namespace {

// Connections all still open on the server's side: no byte and no end of
// stream has come from any of them within a moment.
bool all_held_open(const std::vector<int> &fds)
{
    std::vector<::pollfd> p;
    for (int fd : fds)
        p.push_back({fd, POLLIN, 0});
    return ::poll(p.data(), p.size(), 200) == 0;
}

class ServerLoad : public ServerExample {
protected:
    // `count` connections spread over `addresses` fresh loopback addresses,
    // each sent `first` (nothing when empty); all stay open until the end.
    void hold(int count, int addresses, const std::string &first)
    {
        std::vector<std::string> from;
        for (int i = 0; i < addresses; i++)
            from.push_back(k4test::fresh_loopback_address());
        for (int i = 0; i < count; i++) {
            int fd = connect_to_server(from[static_cast<std::size_t>(i % addresses)]);
            ASSERT_GE(fd, 0);
            if (!first.empty()) {
                ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
            }
            held_.push_back(fd);
        }
    }

    // Waits (up to 30 s) until the server has `n` workers, one a connection.
    bool workers_at_least(std::size_t n)
    {
        for (int i = 0; i < 300; i++) {
            if (k4test::children_of(srv_->process->pid(), false).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Waits (up to 30 s) until the server has at most `n` workers.
    bool workers_at_most(std::size_t n)
    {
        for (int i = 0; i < 300; i++) {
            if (k4test::children_of(srv_->process->pid(), false).size() <= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void TearDown() override
    {
        for (int fd : held_)
            ::close(fd);
    }

    std::vector<int> held_;
};

// 100 connections that send the framing a byte every 9 s and 100 that send
// nothing, each served by a worker of its own: a genuine request is
// answered within a second (a bound to catch a server that makes it wait,
// where the server that served one client at a time kept it 10 s for each
// connection ahead of it), before and after the slow ones' next byte, and
// the real client is served too.
TEST_F(ServerLoad, GenuineClientAnsweredWhileSlowAndSilentConnectionsAreHeld)
{
    // A deadline past the test's end: the load stays for all of it.
    ASSERT_TRUE(start({"--deadline", "60"}));
    ASSERT_EQ(k4_hello("example_cmake", 41).status, 0) << "the service ticket is in the area before the load";
    hold(100, 10, "A");
    std::vector<int> slow = held_;
    hold(100, 10, "");
    ASSERT_TRUE(workers_at_least(200)) << srv_->process->stderr_text();
    auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "as the load came" : "after the slow ones' next byte");
        k4::ap_ticket_fields t{};
        auto req = made_request(&t);
        ASSERT_NE(req, nullptr);
        EXPECT_GT(send_raw(*req, "", 1).size(), 4u) << "no answer within 1 s while the load is held";
        auto r = k4_hello("example_cmake", 43 + round);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "k4-hello: alice@TEST.REALM\n" + k4_hello_says);
        EXPECT_TRUE(all_held_open(held_)) << "a held connection was dropped before its deadline";
        if (round == 0) {
            std::this_thread::sleep_until(started + std::chrono::seconds(9));
            for (int fd : slow)
                EXPECT_EQ(::write(fd, "U", 1), 1);
        }
    }
}

// A client that sends a byte every half second never waits as long as a
// time-out on each read, but its exchange as a whole ends at the deadline:
// the server closes it and says why.
TEST_F(ServerLoad, DeadlineIsForTheWholeExchange)
{
    ASSERT_TRUE(start({"--deadline", "2"}));
    int fd = connect_to_server(k4test::fresh_loopback_address(), 20);
    ASSERT_GE(fd, 0);
    const std::string tag = "AUTHV0.1VERSION9";
    bool closed = false;
    for (std::size_t i = 0; i < tag.size() && !closed; i++) {
        closed = ::write(fd, &tag[i], 1) != 1;
        ::pollfd p{fd, POLLIN, 0};
        closed = closed || ::poll(&p, 1, 500) == 1;
    }
    EXPECT_TRUE(closed) << "the server kept a dribbling client for 8 s past a deadline of 2 s";
    EXPECT_EQ(read_to_end(fd), bytes{});
    ::close(fd);
    expect_logged(refused(k4::KFAILURE) + ": no whole exchange within 2 s (--deadline)");
}

// One connection over a cap is closed at once, with a log line naming the
// cap; a client under it is served all the while.
struct cap_case {
    const char *name;
    const char *option;
    bool one_address;  // the held connections all come from one address
    const char *logged;
};

class ServerCap : public ServerLoad, public ::testing::WithParamInterface<cap_case> {};

TEST_P(ServerCap, RefusesTheConnectionOverIt)
{
    const cap_case &c = GetParam();
    ASSERT_TRUE(start({c.option, "3"}));
    std::string one = k4test::fresh_loopback_address();
    for (int i = 0; i < 3; i++) {
        int fd = connect_to_server(c.one_address ? one : k4test::fresh_loopback_address());
        ASSERT_GE(fd, 0);
        held_.push_back(fd);
    }
    ASSERT_TRUE(workers_at_least(3));
    int over = connect_to_server(one, 10);
    ASSERT_GE(over, 0);
    EXPECT_EQ(read_to_end(over), bytes{});
    ::close(over);
    std::string cap = c.one_address ? std::string(c.logged) + one + " already" : c.logged;
    expect_logged(cap);
    EXPECT_TRUE(all_held_open(held_)) << "a connection under the cap was dropped";
    if (c.one_address) {
        auto r = k4_hello("example_cmake", 44);
        EXPECT_EQ(r.status, 0) << "another address is under the cap: " << r.err;
    }
    // The places come back as the workers end: the same address is served.
    for (int fd : held_)
        ::close(fd);
    held_.clear();
    ASSERT_TRUE(workers_at_most(0));
    int again = connect_to_server(one);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(all_held_open({again})) << "the cap still counts workers that ended";
    ::close(again);
}

const cap_case cap_cases[] = {
    {"PerAddress", "--max-per-address", true, "refused: 3 connections from "},
    {"InAll", "--max-connections", false, "refused: 3 connections already, the most --max-connections allows"},
};

INSTANTIATE_TEST_SUITE_P(, ServerCap, ::testing::ValuesIn(cap_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// A stop ends the workers still serving: every held connection is closed,
// and the server exits 0.
TEST_F(ServerLoad, StopEndsTheWorkers)
{
    ASSERT_TRUE(start());
    hold(3, 3, "");
    ASSERT_TRUE(workers_at_least(3));
    EXPECT_EQ(srv_->process->stop(), 0);
    for (int fd : held_)
        EXPECT_EQ(read_to_end(fd), bytes{}) << "a worker outlived the server";
}

// The request a client sent once is refused when it comes again: by another
// worker (each connection has its own), and by the server started anew on
// the same key file, whose replay cache beside it (made 0600) it reopens. A
// fresh request is accepted after the restart.
TEST_F(ServerExample, ReplayRefusedByAnotherWorkerAndAfterARestart)
{
    ASSERT_TRUE(start());
    k4::ap_ticket_fields t{};
    auto req = made_request(&t);
    ASSERT_NE(req, nullptr);
    EXPECT_GT(send_raw(*req).size(), 4u) << "the first time it is answered";
    expect_logged("checksum=42");
    EXPECT_EQ(send_raw(*req), bytes{});
    expect_logged(refused(k4::RD_AP_REPEAT));

    struct stat st {};
    ASSERT_EQ(::stat((srv_->keyfile + ".replay").c_str(), &st), 0) << "the replay cache beside the key file";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    srv_->process->stop();
    ASSERT_TRUE(start());
    EXPECT_EQ(send_raw(*req), bytes{});
    expect_logged(refused(k4::RD_AP_REPEAT));
    auto r = k4_hello("example_cmake", 45);
    EXPECT_EQ(r.status, 0) << r.err;
}

// A recorded request stays refused however many others come after it:
// 10,000 other genuine requests (each its own checksum), served by 8
// clients at once, and the recorded one is still refused, where a cache
// that kept the last 1024 let it in again.
TEST_F(ServerLoad, ReplayRefusedAfterTenThousandOtherRequests)
{
    ASSERT_TRUE(start());
    k4::ap_ticket_fields t{};
    auto recorded = made_request(&t);
    ASSERT_NE(recorded, nullptr);
    ASSERT_GT(send_raw(*recorded).size(), 4u);

    constexpr std::size_t OTHERS = 10000;
    std::vector<bytes> others;
    for (uint32_t i = 0; i < OTHERS; i++) {
        auto req = k4test::seal_request(t, k4test::authent_of(t, 100000 + i), srv_->service.key.data(),
                                        srv_->service.kvno, "TEST.REALM");
        ASSERT_NE(req, nullptr);
        others.push_back(framing(req->dat, static_cast<std::size_t>(req->length)));
    }
    std::atomic<std::size_t> next{0}, answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; c++)
        clients.emplace_back([&] {
            for (std::size_t i; (i = next++) < OTHERS;) {
                int fd = connect_to_server();
                if (fd < 0)
                    continue;
                if (::write(fd, others[i].data(), others[i].size()) == static_cast<ssize_t>(others[i].size()) &&
                    read_to_end(fd).size() > 4)
                    answered++;
                ::close(fd);
            }
        });
    for (auto &c : clients)
        c.join();
    EXPECT_EQ(answered.load(), OTHERS);
    EXPECT_EQ(send_raw(*recorded), bytes{});
    expect_logged(refused(k4::RD_AP_REPEAT));
}

// The smallest cache file (room for one authenticator asked, 1024 slots
// made): once the slots a request may take are full of live entries, a
// genuine request is refused with the cache's own status in the log, and
// nothing earlier is dropped to make room (the first request is still
// refused as a replay).
TEST_F(ServerExample, FullReplayCacheRefusesAndForgetsNothing)
{
    std::string cache = s_.dir().file("small.replay");
    ASSERT_TRUE(start({"--replay-cache", cache, "--replay-entries", "1"}));
    k4::ap_ticket_fields t{};
    auto first = made_request(&t);
    ASSERT_NE(first, nullptr);
    ASSERT_GT(send_raw(*first).size(), 4u);
    bool refused_full = false;
    for (uint32_t i = 0; i < 4096 && !refused_full; i++) {
        auto req = k4test::seal_request(t, k4test::authent_of(t, 500 + i), srv_->service.key.data(), srv_->service.kvno,
                                        "TEST.REALM");
        ASSERT_NE(req, nullptr);
        refused_full = send_raw(*req).empty();
    }
    EXPECT_TRUE(refused_full) << "4096 requests taken into 1024 slots";
    expect_logged("refused: code " + std::to_string(k4::K4_REPLAY_FULL) + " (" +
                  k4::krb_server_err_text(k4::K4_REPLAY_FULL) + ")");
    EXPECT_EQ(send_raw(*first), bytes{});
    expect_logged(refused(k4::RD_AP_REPEAT));
}

// A replay cache file the server cannot trust stops its start, named.
TEST_F(ServerExample, ReplayCacheOthersMayWriteStopsTheStart)
{
    std::string cache = s_.dir().write("open.replay", "");
    ASSERT_EQ(::chmod(cache.c_str(), 0666), 0);
    auto r = k4test::run_program(example("server_cmake", "k4-hello-server"),
                                 {"--keyfile", srv_->keyfile, "--instance", srv_->alias, "--realm", "TEST.REALM",
                                  "--listen", "127.0.0.1:0", "--replay-cache", cache},
                                 s_.env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("k4-hello-server: " + cache + ": cannot open the replay cache", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

// --listen ADDR:0 takes a free port and says which, as the peers do.
TEST_F(ServerExample, ListensOnAFreePort)
{
    ASSERT_TRUE(start({"--listen", srv_->address + ":0"}));
    EXPECT_NE(srv_->process->port(), 0);
    EXPECT_NE(srv_->process->port(), s_.server_port());
    k4::ap_ticket_fields t{};
    auto req = made_request(&t);
    ASSERT_NE(req, nullptr);
    EXPECT_GT(send_raw(*req).size(), 4u);
}

}  // namespace

// The peers as programs on loopback: exchanges over real sockets, each
// switch as a client sees it on the wire, the command lines, and a clean
// stop on SIGTERM and SIGINT.
#include "peer_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tools/common/peer_io.h"
#include "tools/k4kdc/kdc.h"
#include "tools/quendeld/server.h"

using namespace peers_test;

namespace {

struct live : ::testing::Test {
    temp_dir dir;
    std::string db_path = dir.write_secret("k4.db", database_text());
    std::string keyfile =
        dir.write_secret("quendel.key", std::string("quendel server TEST.REALM 3 ") + SERVICE_KEY + "\n");
    key_block alice = peers::ossl_string_to_key(ALICE_PASSWORD);

    void start_kdc(peer_process &kdc, std::vector<std::string> extra = {}, const char *listen = "127.0.0.1:0")
    {
        std::vector<std::string> argv = {bin("k4kdc"), "--db", db_path, "--listen", listen};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(kdc.start(argv)) << kdc.log();
    }
    void start_server(peer_process &srv, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {bin("quendeld"), "--keyfile", keyfile, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(srv.start(argv)) << srv.log();
    }
    bytes initial() const
    {
        bytes req;
        EXPECT_EQ(peers::build_as_request(initial_request("alice", "TEST.REALM", now()), &req), 0);
        return req;
    }
    // A service ticket for quendel.server from a well-behaved KDC.
    credential service_ticket()
    {
        peer_process kdc;
        start_kdc(kdc);
        credential tgt, svc;
        EXPECT_EQ(open_kdc_answer(udp_exchange(kdc.port, initial()), alice, &tgt), 0);
        bytes req = granting_request(tgt, "alice", "TEST.REALM", "quendel", "server", now());
        EXPECT_EQ(open_kdc_answer(udp_exchange(kdc.port, req), tgt.session, &svc), 0);
        return svc;
    }
};

// What a client gets from one connection: the mutual answer and the rest.
struct conversation {
    bytes answer;      // length word and private message, as far as they came
    std::string rest;  // everything after, until the server closed
    int first_read = -1;
};

conversation talk(uint16_t port, const bytes &framing, bool expect_answer = true)
{
    conversation c;
    int fd = tcp_connect(port);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return c;
    EXPECT_EQ(peers::write_all(fd, framing.data(), framing.size()), 0);
    if (expect_answer) {
        unsigned char word[4];
        long got = peers::read_exact(fd, word, 4, 10000);
        c.answer.assign(word, word + (got > 0 ? got : 0));
        if (got == 4) {
            int32_t len = static_cast<int32_t>(uint32_t{word[0]} << 24 | word[1] << 16 | word[2] << 8 | word[3]);
            if (len > 0 && len <= 1024) {
                bytes priv(static_cast<std::size_t>(len));
                got = peers::read_exact(fd, priv.data(), priv.size(), 10000);
                c.answer.insert(c.answer.end(), priv.begin(), priv.begin() + (got > 0 ? got : 0));
            }
        }
        // One read as the client makes it: whatever it returns is the reply.
        ::pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1) {
            char buf[1024];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            c.first_read = static_cast<int>(n);
            if (n > 0)
                c.rest.assign(buf, static_cast<std::size_t>(n));
        }
    }
    c.rest += read_until_closed(fd);
    ::close(fd);
    return c;
}

peers::priv_message open_answer(const conversation &c, const key_block &session, int *status)
{
    peers::priv_message m{};
    *status = c.answer.size() > 4 ? peers::parse_priv(c.answer.data() + 4, c.answer.size() - 4, session, &m) : -1;
    return m;
}

// ------------------------------------------------------------------- KDC

TEST_F(live, KdcAnswersBothExchangesOverUdp)
{
    peer_process kdc;
    start_kdc(kdc);
    EXPECT_EQ(kdc.listening, "listening on 127.0.0.1:" + std::to_string(kdc.port));
    EXPECT_NE(kdc.port, 0);
    credential tgt, svc;
    ASSERT_EQ(open_kdc_answer(udp_exchange(kdc.port, initial()), alice, &tgt), 0);
    EXPECT_EQ(tgt.service, "krbtgt");
    bytes req = granting_request(tgt, "alice", "TEST.REALM", "quendel", "server", now());
    ASSERT_EQ(open_kdc_answer(udp_exchange(kdc.port, req), tgt.session, &svc), 0);
    EXPECT_EQ(svc.service, "quendel");
    // A request it cannot read gets an error reply, and the KDC lives on.
    EXPECT_EQ(open_kdc_answer(udp_exchange(kdc.port, bytes{4, 2, 'x'}), alice, &svc), 4);
    EXPECT_EQ(open_kdc_answer(udp_exchange(kdc.port, initial()), alice, &tgt), 0);
    EXPECT_EQ(kdc.stop(), 0);
    std::string log = kdc.log();
    EXPECT_NE(log.find("initial alice@TEST.REALM for krbtgt.TEST.REALM@TEST.REALM: issued"), std::string::npos) << log;
    EXPECT_NE(log.find("ticket-granting alice@TEST.REALM for quendel.server@TEST.REALM: issued"), std::string::npos)
        << log;
    EXPECT_NE(log.find("refused: code 4"), std::string::npos) << log;
}

TEST_F(live, KdcSwitchesAsTheClientSeesThem)
{
    struct seen {
        bytes reply;
        ::sockaddr_in from{};
    };
    auto ask = [&](std::vector<std::string> sw, int wait_ms = 5000) {
        peer_process kdc;
        start_kdc(kdc, sw);
        seen s;
        s.reply = udp_exchange(kdc.port, initial(), &s.from, wait_ms);
        return s;
    };
    credential c;
    uint32_t kdc_time = 0;

    // Silence is the absence of an answer; half a second stands for "never".
    EXPECT_TRUE(ask({"--silent"}, 500).reply.empty());

    seen other = ask({"--reply-from", "127.0.0.2"});
    char from[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &other.from.sin_addr, from, sizeof from);
    EXPECT_STREQ(from, "127.0.0.2");
    EXPECT_EQ(open_kdc_answer(other.reply, alice, &c), 0);

    bytes swapped = ask({"--other-order"}).reply;
    ASSERT_FALSE(swapped.empty());
    EXPECT_EQ(swapped[1], 4 | !peers::host_little());
    EXPECT_EQ(open_kdc_answer(swapped, alice, &c, &kdc_time), 0);
    EXPECT_LE(kdc_time - now() + 5, 10u);

    EXPECT_EQ(open_kdc_answer(ask({"--error", "63"}).reply, alice, &c), 63);

    EXPECT_EQ(open_kdc_answer(ask({"--clock-shift", "-1000"}).reply, alice, &c, &kdc_time), 0);
    EXPECT_LE(kdc_time - (now() - 1000) + 5, 10u);
    // The reply's time alone moves; the ticket inside keeps the KDC's clock.
    EXPECT_EQ(open_kdc_answer(ask({"--reply-time-shift", "-1000"}).reply, alice, &c, &kdc_time), 0);
    EXPECT_LE(kdc_time - (now() - 1000) + 5, 10u);
    peers::ticket_body issued{};
    ASSERT_EQ(peers::open_ticket(c.ticket.data(), c.ticket.size(), key_of(TGS_KEY), &issued), 0);
    EXPECT_LE(issued.issue - now() + 5, 10u);

    bytes sealed_wrong = ask({"--wrong-key"}).reply;
    EXPECT_TRUE(open_kdc_answer(sealed_wrong, alice, &c) != 0 || c.service != "krbtgt");

    EXPECT_EQ(ask({"--truncate", "17"}).reply.size(), 17u);
    EXPECT_EQ(ask({"--oversize"}).reply.size(), k4kdc::KDC_OVERSIZE);

    bytes overrun = ask({"--cipher-overrun"}).reply;
    peers::kdc_reply r{};
    ASSERT_FALSE(overrun.empty());
    EXPECT_NE(peers::parse_kdc_reply(overrun.data(), overrun.size(), &r), 0);
}

TEST_F(live, KdcDelaysItsAnswer)
{
    peer_process kdc;
    start_kdc(kdc, {"--delay", "400"});
    // Nothing in the first 200 ms; the answer after.
    EXPECT_TRUE(udp_exchange(kdc.port, initial(), nullptr, 200).empty());
    credential c;
    EXPECT_EQ(open_kdc_answer(udp_exchange(kdc.port, initial()), alice, &c), 0);
}

// One KDC per realm on two addresses and the same port, as a client with a
// configuration naming both finds them; each answers only for its realm.
TEST_F(live, OneKdcPerRealmOnTheSamePort)
{
    temp_dir files;
    std::string test_db =
        files.write_secret("test.db", std::string("krbtgt TEST.REALM TEST.REALM 1 ") + TGS_KEY + "\n" +
                                          "krbtgt OTHER.REALM TEST.REALM 5 " + CROSS_KEY + "\n" +
                                          "alice - TEST.REALM 1 " + peers::hex_key(alice) + "\n");
    std::string other_db =
        files.write_secret("other.db", std::string("krbtgt OTHER.REALM OTHER.REALM 2 ") + OTHER_TGS_KEY + "\n" +
                                           "krbtgt OTHER.REALM TEST.REALM 5 " + CROSS_KEY + "\n" +
                                           "quendel server OTHER.REALM 7 " + OTHER_SERVICE_KEY + "\n");
    peer_process test_kdc, other_kdc;
    ASSERT_TRUE(test_kdc.start({bin("k4kdc"), "--db", test_db, "--listen", "127.0.0.3:0"})) << test_kdc.log();
    std::string same = "127.0.0.4:" + std::to_string(test_kdc.port);
    ASSERT_TRUE(other_kdc.start({bin("k4kdc"), "--db", other_db, "--listen", same})) << other_kdc.log();

    credential tgt, cross, svc;
    ASSERT_EQ(open_kdc_answer(udp_exchange(test_kdc.port, initial(), nullptr, 5000, "127.0.0.3"), alice, &tgt), 0);
    bytes req = granting_request(tgt, "alice", "TEST.REALM", "krbtgt", "OTHER.REALM", now());
    ASSERT_EQ(open_kdc_answer(udp_exchange(test_kdc.port, req, nullptr, 5000, "127.0.0.3"), tgt.session, &cross), 0);
    req = granting_request(cross, "alice", "TEST.REALM", "quendel", "server", now());
    ASSERT_EQ(open_kdc_answer(udp_exchange(other_kdc.port, req, nullptr, 5000, "127.0.0.4"), cross.session, &svc), 0);
    EXPECT_EQ(svc.srealm, "OTHER.REALM");
    // The other realm's KDC knows no alice of its own.
    EXPECT_EQ(open_kdc_answer(udp_exchange(other_kdc.port, initial(), nullptr, 5000, "127.0.0.4"), alice, &svc), 8);
}

// ---------------------------------------------------------------- server

TEST_F(live, ServerAuthenticatesAndAnswers)
{
    credential svc = service_ticket();
    peer_process srv;
    start_server(srv);
    for (uint32_t checksum : {41u, 0xffffffffu, 0x80000000u}) {  // one connection after another
        bytes framing =
            peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", checksum, now()));
        conversation c = talk(srv.port, framing);
        int status = -1;
        peers::priv_message m = open_answer(c, svc.session, &status);
        ASSERT_EQ(status, 0);
        uint32_t plus_one = checksum + 1;
        EXPECT_EQ(m.app_data,
                  (bytes{static_cast<unsigned char>(plus_one >> 24), static_cast<unsigned char>(plus_one >> 16),
                         static_cast<unsigned char>(plus_one >> 8), static_cast<unsigned char>(plus_one)}));
        EXPECT_EQ(m.address, (peers::ip4{127, 0, 0, 1}));
        EXPECT_EQ(c.rest, "Hello alice@TEST.REALM, you are authenticated.");
    }
    EXPECT_EQ(srv.stop(), 0);
    // The checksum is logged as the signed number the client sent.
    std::string log = srv.log();
    for (const char *checksum : {"41", "-1", "-2147483648"}) {
        std::string line = "authenticated alice@TEST.REALM, version VERSION9, checksum=" + std::string(checksum) + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << checksum << "\n" << log;
    }
}

TEST_F(live, ServerRefusalsAreLoggedAndClose)
{
    credential svc = service_ticket();
    peer_process srv;
    start_server(srv);
    bytes good = peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", 1, now()));
    bytes bad_tag = good;
    bad_tag[0] = 'X';
    bytes stale = peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", 1, now() - 600));
    bytes huge = good;
    huge[16] = 0x7f;  // length word 0x7f0000xx
    const struct {
        const char *why;
        bytes framing;
        const char *logged;
    } cases[] = {
        {"framing tag", bad_tag, "does not start with AUTHV0.1"},
        {"stale authenticator", stale, "refused: code 37 (Time is out of bounds (krb_rd_req))"},
        {"length past any request", huge, "request length"},
        {"framing cut short", bytes(good.begin(), good.begin() + 10), "did not arrive (10 of 20 bytes)"},
        {"nothing sent", bytes(), "closed the connection without sending anything\n"},
    };
    for (const auto &c : cases) {
        int fd = tcp_connect(srv.port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(peers::write_all(fd, c.framing.data(), c.framing.size()), 0);
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_until_closed(fd), "") << c.why;
        ::close(fd);
    }
    // Still serving.
    int status = -1;
    open_answer(talk(srv.port, good), svc.session, &status);
    EXPECT_EQ(status, 0);
    std::string log = srv.log();
    for (const auto &c : cases)
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.why << "\n" << log;
}

// A client that sends `data` one byte every `interval` on a thread of its
// own, until all is sent or it is stopped; then it waits for the server to
// close and tells when that was.
class trickler {
public:
    trickler(uint16_t port, bytes data, std::chrono::milliseconds interval)
        : fd_(tcp_connect(port)), data_(std::move(data)), interval_(interval)
    {
        EXPECT_GE(fd_, 0);
        thread_ = std::thread([this] { run(); });
    }
    ~trickler()
    {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::size_t sent() const { return sent_; }
    // Waits (a hang guard only) until the server has closed the connection:
    // true, with the time from the start of the connection.
    bool wait_closed(std::chrono::milliseconds *took)
    {
        for (int i = 0; i < 1000 && !closed_; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(closed_at_ - start_);
        return closed_;
    }

private:
    void run()
    {
        while (!stop_ && !closed_) {
            if (sent_ < data_.size() && peers::write_all(fd_, &data_[sent_], 1) == 0)
                sent_++;
            ::pollfd p{fd_, POLLIN, 0};
            // The server never answers a request it has not read: readable
            // means it closed.
            if (::poll(&p, 1, static_cast<int>(interval_.count())) == 1) {
                closed_at_ = std::chrono::steady_clock::now();
                closed_ = true;
            }
        }
    }
    int fd_;
    bytes data_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), closed_at_{};
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> stop_{false}, closed_{false};
    std::thread thread_;
};

// How many connections the server is serving: its children still running.
int children_of(pid_t server) { return static_cast<int>(k4test::children_of(server, false).size()); }

TEST_F(live, ServerServesOthersWhileOneTrickles)
{
    credential svc = service_ticket();
    peer_process srv;
    start_server(srv);
    bytes framing = peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", 7, now()));
    // A byte every 200 ms: the whole framing would take half a minute.
    trickler slow(srv.port, framing, std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(slow.sent(), 0u);

    int status = -1;
    conversation c = talk(srv.port, framing);
    open_answer(c, svc.session, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(c.rest, "Hello alice@TEST.REALM, you are authenticated.");
    EXPECT_LT(slow.sent(), framing.size()) << "the other client was served while this one was still sending";
}

// A deadline just passed leaves no time, however little it was missed by:
// the server tells a passed deadline from a failed read by it.
TEST(MsUntil, NothingLeftOnceTheDeadlineHasPassed)
{
    auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(peers::ms_until(now - std::chrono::microseconds(300)), 0);
    EXPECT_EQ(peers::ms_until(now - std::chrono::seconds(5)), 0);
    int left = peers::ms_until(now + std::chrono::milliseconds(50));
    EXPECT_GE(left, 1);
    EXPECT_LE(left, 51) << "rounded up, never more";
}

TEST_F(live, ServerDeadlineEndsTheWholeExchange)
{
    credential svc = service_ticket();
    peer_process srv;
    start_server(srv, {"--timeout", "2"});
    bytes framing = peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", 7, now()));
    // Side by side: one says nothing, one sends a byte every 300 ms, well
    // within any single wait; the deadline ends both.
    trickler silent(srv.port, {}, std::chrono::milliseconds(100));
    trickler slow(srv.port, framing, std::chrono::milliseconds(300));
    for (trickler *t : {&silent, &slow}) {
        std::chrono::milliseconds took{};
        ASSERT_TRUE(t->wait_closed(&took)) << "the server never closed the connection";
        EXPECT_GE(took.count(), 1900) << "closed before its deadline";
    }
    EXPECT_GT(slow.sent(), 2u);
    EXPECT_LT(slow.sent(), framing.size());
    std::string log = srv.log();
    EXPECT_NE(log.find("refused: the framing did not arrive within the 2-second deadline"), std::string::npos) << log;
    // A well-behaved client is served as before.
    int status = -1;
    open_answer(talk(srv.port, framing), svc.session, &status);
    EXPECT_EQ(status, 0);
}

// The framing's head comes at half the deadline, the request after it has
// passed but well within a deadline counted afresh from the head: the
// server has stopped waiting by then and never reads it.
TEST_F(live, ServerDeadlineIsNotCountedAfreshForEachRead)
{
    credential svc = service_ticket();
    peer_process srv;
    start_server(srv, {"--timeout", "3"});
    bytes framing = peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", 7, now()));
    int fd = tcp_connect(srv.port);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(peers::write_all(fd, framing.data(), peers::FRAMING_HEAD), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    (void)peers::write_all(fd, framing.data() + peers::FRAMING_HEAD, framing.size() - peers::FRAMING_HEAD);
    unsigned char byte;
    EXPECT_LE(peers::read_exact(fd, &byte, 1, 10000), 0) << "the server answered a request past its deadline";
    ::close(fd);
    std::string log = srv.log();
    EXPECT_NE(log.find("refused: the request did not arrive within the 3-second deadline"), std::string::npos) << log;
    EXPECT_EQ(log.find("authenticated"), std::string::npos) << log;
}

// Children that end while the server cannot run (stopped here) leave it one
// pending SIGCHLD for them all: every one of them is reaped all the same,
// and no zombie keeps its place.
TEST_F(live, ServerReapsChildrenThatEndAtOnce)
{
    peer_process srv;
    start_server(srv);
    constexpr std::size_t clients = 5;
    std::vector<int> fds;
    for (std::size_t i = 0; i < clients; i++) {
        fds.push_back(tcp_connect(srv.port));
        ASSERT_GE(fds.back(), 0);
    }
    auto until = [](const std::function<bool()> &done) {
        for (int i = 0; i < 1000 && !done(); i++)  // 10 s: only a hang takes longer
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(until([&] { return k4test::children_of(srv.pid, false).size() == clients; }))
        << "each client has a child serving it";
    ASSERT_EQ(::kill(srv.pid, SIGSTOP), 0);
    for (int fd : fds)
        ::close(fd);  // each child reads the end at once, and ends
    bool all_ended = until([&] {
        return k4test::children_of(srv.pid, false).empty() && k4test::children_of(srv.pid, true).size() == clients;
    });
    ASSERT_EQ(::kill(srv.pid, SIGCONT), 0);
    ASSERT_TRUE(all_ended) << "the children did not all end";
    EXPECT_TRUE(until([&] { return k4test::children_of(srv.pid, true).empty(); }))
        << k4test::children_of(srv.pid, true).size() << " children left unreaped";
}

TEST_F(live, ServerWaitsAtItsConnectionLimit)
{
    credential svc = service_ticket();
    peer_process srv;
    start_server(srv, {"--max-connections", "1", "--timeout", "2"});
    bytes framing = peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", 7, now()));
    trickler silent(srv.port, {}, std::chrono::milliseconds(100));
    for (int i = 0; i < 500 && children_of(srv.pid) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(children_of(srv.pid), 1) << "the silent client is being served";
    // The one place is taken: this client waits until the silent one's
    // deadline ends it, then is served.
    auto t0 = std::chrono::steady_clock::now();
    int status = -1;
    open_answer(talk(srv.port, framing), svc.session, &status);
    EXPECT_EQ(status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
    std::chrono::milliseconds took{};
    EXPECT_TRUE(silent.wait_closed(&took));
    EXPECT_NE(srv.log().find("at the limit of 1 connections at once: the next waits until one ends"), std::string::npos)
        << srv.log();
}

TEST_F(live, ServerSwitchesAsTheClientSeesThem)
{
    credential svc = service_ticket();
    auto run = [&](std::vector<std::string> sw) {
        peer_process srv;
        start_server(srv, sw);
        bytes framing = peers::build_framing("VERSION9", application_request(svc, "alice", "TEST.REALM", 99, now()));
        return talk(srv.port, framing);
    };
    int status = -1;
    peers::priv_message m{};

    m = open_answer(run({"--wrong-checksum"}), svc.session, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m.app_data, (bytes{0, 0, 0, 99}));

    m = open_answer(run({"--wrong-address"}), svc.session, &status);
    EXPECT_EQ(m.address, quendeld::WRONG_SENDER);

    // The server is 127.0.0.1 and so is the client: the ports decide the sign.
    conversation shifted = run({"--time-offset", "-1000"});
    m = open_answer(shifted, svc.session, &status);
    ASSERT_EQ(status, 0);
    uint32_t t = static_cast<int32_t>(m.time) < 0 ? 0u - m.time : m.time;
    EXPECT_LE(t - (now() - 1000) + 5, 10u);

    m = open_answer(run({"--other-order"}), svc.session, &status);
    EXPECT_EQ(m.little, !peers::host_little());
    m = open_answer(run({"--version3"}), svc.session, &status);
    EXPECT_EQ(m.version, 3);
    open_answer(run({"--type14"}), svc.session, &status);
    EXPECT_EQ(status, k4::RD_AP_MSG_TYPE);

    conversation padded = run({"--priv-length", "1024"});
    EXPECT_EQ(padded.answer.size(), 1028u);
    open_answer(padded, svc.session, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(padded.rest, "Hello alice@TEST.REALM, you are authenticated.");
    for (const char *n : {"1025", "-1"}) {
        conversation word = run({"--priv-length", n});
        ASSERT_EQ(word.answer.size(), 4u) << n;
        EXPECT_EQ(static_cast<int32_t>(uint32_t{word.answer[0]} << 24 | word.answer[1] << 16 | word.answer[2] << 8 |
                                       word.answer[3]),
                  std::atoi(n));
        EXPECT_EQ(word.rest, "") << n;
    }

    conversation silent = run({"--no-answer"});
    EXPECT_TRUE(silent.answer.empty());
    EXPECT_EQ(silent.rest, "");

    conversation closed = run({"--close-after-mutual"});
    open_answer(closed, svc.session, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(closed.first_read, 0);  // the client's one read sees the close
    EXPECT_EQ(closed.rest, "");

    conversation full = run({"--reply-512"});
    EXPECT_EQ(full.rest.size(), 512u);
    EXPECT_EQ(full.rest.find('\0'), std::string::npos);

    conversation nul = run({"--reply-with-nul"});
    EXPECT_EQ(std::string(nul.rest.c_str()), "Hello alice@TEST.REALM, you are authenticated.");
    EXPECT_GT(nul.rest.size(), std::string(nul.rest.c_str()).size() + 1);

    conversation pieces = run({"--reply-bytewise"});
    EXPECT_EQ(pieces.rest, "Hello alice@TEST.REALM, you are authenticated.");
    EXPECT_GT(pieces.first_read, 0);
    EXPECT_LT(pieces.first_read, static_cast<int>(pieces.rest.size()));  // one read does not see it all
}

// -------------------------------------------------------- command lines

TEST_F(live, HelpAndWrongOptions)
{
    for (const char *program : {"k4kdc", "quendeld"}) {
        for (const char *option : {"--help", "-h"}) {
            run_result help = run_program({bin(program), option});
            EXPECT_EQ(help.status, 0) << program << " " << option;
            EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << program << " " << option;
        }
        const std::string needed = std::string(program) == "k4kdc" ? "--db FILE" : "--keyfile FILE";
        // Each wrong command line is named on the first line, the usage follows.
        const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
            {{"--no-such-option"}, "unknown option --no-such-option"},
            {{"--no-such-option=1"}, "unknown option --no-such-option=1"},
            {{"-x"}, "unknown option -x"},
            {{"--listen"}, "--listen wants a value"},
            {{"--listen", "127.0.0.1"}, "--listen cannot take the value \"127.0.0.1\""},
            {{"--listen", "127.0.0.1:70000"}, "--listen cannot take the value \"127.0.0.1:70000\""},
            {{"stray"}, "unexpected argument \"stray\""},
            {{}, needed + " and --listen ADDR:PORT are both needed"},
        };
        for (auto [argv, first_line] : wrong) {
            argv.insert(argv.begin(), bin(program));
            run_result r = run_program(argv);
            std::string shown = std::string(program) + " " + (argv.size() > 1 ? argv[1] : "");
            EXPECT_EQ(r.status, 2) << shown;
            EXPECT_EQ(r.err.rfind(std::string(program) + ": " + first_line + "\nusage: ", 0), 0u)
                << shown << ": " << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // A value an option cannot take, after a command line that is right.
    const std::vector<std::string> kdc = {bin("k4kdc"), "--db", db_path, "--listen", "127.0.0.1:0"};
    const std::vector<std::string> server = {bin("quendeld"), "--keyfile", keyfile, "--listen", "127.0.0.1:0"};
    const struct {
        const std::vector<std::string> &before;
        const char *option, *value;
    } bad_values[] = {
        {kdc, "--delay", "soon"},           {kdc, "--error", "-1"},
        {kdc, "--truncate", "x"},           {kdc, "--reply-time-shift", "2147483648"},
        {kdc, "--reply-from", "localhost"}, {server, "--time-offset", "x"},
        {server, "--timeout", "0"},         {server, "--timeout", "2s"},
        {server, "--max-connections", "0"}, {server, "--max-connections", "1001"},
    };
    for (const auto &b : bad_values) {
        std::vector<std::string> argv = b.before;
        argv.insert(argv.end(), {b.option, b.value});
        std::string program = b.before[0].substr(b.before[0].rfind('/') + 1);
        std::string first_line = program + ": " + b.option + " cannot take the value \"" + b.value + "\"\n";
        run_result r = run_program(argv);
        EXPECT_EQ(r.status, 2) << b.option;
        EXPECT_EQ(r.err.rfind(first_line, 0), 0u) << r.err;
    }
    run_result both = run_program({bin("k4kdc"), "--derive-key", "--silent"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err.rfind("k4kdc: --derive-key takes no other option\n", 0), 0u) << both.err;
}

TEST_F(live, BadFilesStopTheStartWithTheirReason)
{
    std::string bad_db = dir.write_secret("bad.db", "# fine\nalice - TEST.REALM 1 0123\n");
    run_result r = run_program({bin("k4kdc"), "--db", bad_db, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.db:2: key must be 16 hex digits"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    std::string two = dir.write_secret("two.key", database_text());
    r = run_program({bin("quendeld"), "--keyfile", two, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exactly one principal"), std::string::npos) << r.err;

    r = run_program({bin("k4kdc"), "--db", dir.file("missing.db"), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(r.status, 1);
    // An address that is not this host's cannot be bound.
    r = run_program({bin("quendeld"), "--keyfile", keyfile, "--listen", "192.0.2.1:0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot listen on 192.0.2.1:0"), std::string::npos) << r.err;
}

TEST_F(live, DeriveKeyReadsThePasswordFromStandardInput)
{
    const struct {
        const char *input;
        const char *key;
    } cases[] = {
        {"potatoeWHITEHOUSE.GOVdanny\n", "df3d32a74fd92a01"},
        {"potatoeWHITEHOUSE.GOVdanny\r\n", "df3d32a74fd92a01"},
        {"potatoeWHITEHOUSE.GOVdanny", "df3d32a74fd92a01"},
        {"11119999AAAAAAAA\nsecond line ignored\n", "984054d0f1a73e31"},
    };
    for (const auto &c : cases) {
        run_result r = run_program({bin("k4kdc"), "--derive-key"}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(c.key) + "\n") << c.input;
    }
}

// Nothing before the first line end gives no key: the key of the empty
// password is everybody's, and random bytes piped in as they are may begin
// with a newline byte.
TEST_F(live, DeriveKeyRefusesAnEmptyPassword)
{
    for (const char *input : {"", "\n", "\r\n", "\nsecond line\n"}) {
        run_result r = run_program({bin("k4kdc"), "--derive-key"}, input);
        EXPECT_EQ(r.status, 1) << "input \"" << input << "\"";
        EXPECT_EQ(r.out, "") << "no key is printed";
        EXPECT_NE(r.err.find("k4kdc: --derive-key: standard input holds no password"), std::string::npos) << r.err;
    }
}

TEST_F(live, BothStopCleanlyOnSigtermAndSigint)
{
    for (int sig : {SIGTERM, SIGINT}) {
        peer_process kdc, srv;
        start_kdc(kdc, {"--delay", "100000"});
        start_server(srv);
        // The KDC is in the middle of a delay, the server waiting for a request.
        udp_exchange(kdc.port, initial(), nullptr, 100);
        int fd = tcp_connect(srv.port);
        ::usleep(100000);
        for (peer_process *p : {&kdc, &srv}) {
            ::kill(p->pid, sig);
            int st = 0;
            for (int i = 0; i < 500 && ::waitpid(p->pid, &st, WNOHANG) != p->pid; i++)
                ::usleep(10000);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << sig;
            p->pid = -1;
        }
        if (fd >= 0)
            ::close(fd);
    }
}

}  // namespace

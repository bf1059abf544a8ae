// quendel-client end to end against k4kdc and quendeld on loopback: the
// whole road with its traces, the cached ticket, cross-realm, the other byte
// order, every failure the peers can be told to produce, the argument and
// lookup errors, and the ticket area's errors as the user sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/road.h"
#include "kerberos/krb.h"

using namespace road;

namespace {

class Road : public site_fixture {
protected:
    int port_trace() { return udp_port_trace(s.kdc_port()); }
    std::string kdc_addr(const std::string &realm = "TEST.REALM") { return s.kdcs_of(realm).at(0)->address; }

    // The whole road with only a ticket-granting ticket in the area.
    std::string tgt_path(const std::string &reply = greeting)
    {
        return "Realm: TEST.REALM\nRealm: TEST.REALM\n" +
               request_traces("krbtgt", "TEST.REALM", "TEST.REALM", "alice", 56, 104, 32) +
               exchange_traces("TEST.REALM", port_trace(), "kdc1.test.realm", kdc_addr()) +
               "Clen is 104\nAbout to do decryption ..." +
               request_traces("quendel", "server", "TEST.REALM", "alice", 56, 104, 32) + "\ndelta_t = {n}" +
               "The server says:\n" + reply + "\n" + closing;
    }
    // Runs the client with each checksum text and expects the server to log
    // the number beside it.
    void expect_checksums_logged(const std::vector<std::pair<std::string, std::string>> &cases)
    {
        for (const auto &[text, logged] : cases) {
            std::size_t seen = srv->process->stderr_text().size();
            k4test::run_result r = client({"server", text});
            EXPECT_EQ(r.status, 0) << text << ": " << r.err;
            EXPECT_NE(r.out.find(std::string("The server says:\n") + greeting + "\n"), std::string::npos) << text;
            std::string line = "authenticated alice@TEST.REALM, version VERSION9, checksum=" + logged + "\n";
            EXPECT_TRUE(srv->process->wait_for_stderr(line)) << text;
            std::string log = srv->process->stderr_text();
            EXPECT_NE(log.find(line, seen), std::string::npos) << text << ": this run's line\n" << log;
        }
    }
    // Up to the KDC's answer, when the answer is refused.
    std::string until_reply()
    {
        return "Realm: TEST.REALM\nRealm: TEST.REALM\n" +
               request_traces("krbtgt", "TEST.REALM", "TEST.REALM", "alice", 56, 104, 32) +
               exchange_traces("TEST.REALM", port_trace(), "kdc1.test.realm", kdc_addr());
    }
};

// Reads a credential of the run's area back in this process.
int stored_cred(const k4test::ticket_area &area, const char *service, const char *inst, const char *realm,
                k4::CREDENTIALS *c)
{
    setenv("KERBEROS_TICKETS", area.env_value().c_str(), 1);
    int rc = k4::krb_get_cred(service, inst, realm, c);
    unsetenv("KERBEROS_TICKETS");
    return rc;
}

}  // namespace

TEST_F(Road, OnlyTicketGrantingTicket)
{
    ASSERT_TRUE(start());
    long long before = k4test::wall_seconds();
    k4test::run_result r = client();
    long long after = k4test::wall_seconds();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<long long> n;
    ASSERT_TRUE(Like(r.out, tgt_path(), &n));
    ASSERT_EQ(n.size(), 4u);  // two issue dates, delta_t, the socket

    // The saved credential carries the local clock of the exchange, the date
    // the request then showed.
    k4::CREDENTIALS c;
    ASSERT_EQ(stored_cred(*area, "quendel", "server", "TEST.REALM", &c), 0);
    EXPECT_EQ(c.issue_date, n[1]);
    EXPECT_GE(c.issue_date, before);
    EXPECT_LE(c.issue_date, after);
    EXPECT_LE(n[2], 1) << "delta_t";
}

TEST_F(Road, CachedServiceTicket)
{
    ASSERT_TRUE(start());
    ASSERT_EQ(client().status, 0);
    k4test::run_result r = client({"server", "7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Like(r.out, "Realm: TEST.REALM\n" +
                                request_traces("quendel", "server", "TEST.REALM", "alice", 56, 104, 32) +
                                "\ndelta_t = {n}The server says:\n" + greeting + "\n" + closing));
    std::string log = s.kdcs().at(0).process->stderr_text();
    std::size_t grants = 0;
    for (std::size_t at = 0; (at = log.find("ticket-granting", at)) != std::string::npos; at++)
        grants++;
    EXPECT_EQ(grants, 1u) << "the second run asks the KDC nothing\n" << log;
}

TEST_F(Road, KdcAndServerInTheOtherByteOrder)
{
    ASSERT_TRUE(start({"--other-order"}, {"--other-order"}));
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Like(r.out, tgt_path()));
    ASSERT_EQ(client().status, 0) << "and again with the cached ticket";
}

// The service's realm (the local realm of krb.conf) is not the user's: a
// ticket-granting ticket for it from the user's KDC first, then the ticket.
class CrossRealm : public Road {
protected:
    void describe() override
    {
        s.add_realm("OTHER.REALM");
        s.add_realm("TEST.REALM");
        s.add_user("alice", "", "TEST.REALM", "alice-password");
        srv = &s.add_server("SERVER.TEST.LOCAL", "OTHER.REALM");
    }
};

TEST_F(CrossRealm, TwoExchangesTwoCredentials)
{
    ASSERT_TRUE(start());
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string want = "Realm: OTHER.REALM\nRealm: TEST.REALM\n" +
                       request_traces("krbtgt", "TEST.REALM", "TEST.REALM", "alice", 56, 104, 32) +
                       exchange_traces("TEST.REALM", port_trace(), "kdc1.test.realm", kdc_addr("TEST.REALM")) +
                       "Clen is {n}\nAbout to do decryption ...Realm: TEST.REALM\n" +
                       "krbtgt OTHER.REALM TEST.REALM alice \nTicket->length = {n}\nIssue date: {n}\n"
                       "Authent->length = {n}\nidl = {n}, tl = {n}\n" +
                       exchange_traces("OTHER.REALM", 0, "kdc1.other.realm", kdc_addr("OTHER.REALM")) +
                       "Clen is {n}\nAbout to do decryption ...quendel server OTHER.REALM alice \n"
                       "Ticket->length = {n}\nIssue date: {n}\nAuthent->length = {n}\nidl = {n}, tl = {n}\n"
                       "\ndelta_t = {n}The server says:\n" +
                       greeting + "\n" + closing;
    EXPECT_TRUE(Like(r.out, want));
    k4::CREDENTIALS c;
    EXPECT_EQ(stored_cred(*area, "krbtgt", "OTHER.REALM", "TEST.REALM", &c), 0);
    EXPECT_EQ(stored_cred(*area, "quendel", "server", "OTHER.REALM", &c), 0);
    EXPECT_EQ(client().status, 0) << "and again with both cached";
}

// ------------------------------------------------------------ failures

class Peers : public Road, public ::testing::WithParamInterface<failure_case> {};

TEST_P(Peers, StatusAndMessages)
{
    const failure_case &c = GetParam();
    ASSERT_TRUE(start(c.kdc_args, c.server_args));
    k4test::run_result r = client();
    if (c.err.empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Like(r.out, tgt_path(c.tail)));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cannot(c.err));
    std::string common = until_reply();
    if (!c.at_kdc)
        common += "Clen is 104\nAbout to do decryption ..." +
                  request_traces("quendel", "server", "TEST.REALM", "alice", 56, 104, 32);
    EXPECT_TRUE(Like(r.out, common + c.tail + closing));
}

INSTANTIATE_TEST_SUITE_P(Kdc, Peers, ::testing::ValuesIn(kdc_failures()));
INSTANTIATE_TEST_SUITE_P(Server, Peers, ::testing::ValuesIn(server_failures()));

// The KDC's clock 300 s ahead is within the window on both sides. The KDC
// checks the request's time against its own shifted clock, so a second that
// turns between the client's clock reading and the KDC's makes that 301;
// such a run is retried.
TEST_F(Road, KdcClock300SecondsAheadIsAccepted)
{
    ASSERT_TRUE(start({"--clock-shift", "300"}));
    k4test::run_result r;
    for (int attempt = 0; attempt < 3; attempt++) {
        r = client();
        if (r.status == 0 || r.err != cannot("Time is out of bounds (krb_rd_req)"))
            break;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Like(r.out, tgt_path()));
}

// The KDC answers at its true clock but writes a time off by the shift into
// the reply: the client's own comparison with its clock decides. The KDC
// reads its clock a moment before the client does, so a second that turns
// in between brings the client one second nearer a KDC time ahead and one
// further from one behind; a run that lands on the wrong side of the limit
// that way is run again on the area as it was.
struct reply_time_case {
    const char *why;
    const char *shift;
    bool accepted;
};

void PrintTo(const reply_time_case &c, std::ostream *os) { *os << c.why; }

class KdcReplyTime : public Road, public ::testing::WithParamInterface<reply_time_case> {};

TEST_P(KdcReplyTime, ClientJudgesTheKdcTime)
{
    const reply_time_case &c = GetParam();
    ASSERT_TRUE(start({"--reply-time-shift", c.shift}));
    std::vector<unsigned char> before = area->bytes();
    k4test::run_result r;
    for (int attempt = 0; attempt < 3; attempt++) {
        r = client();
        if ((r.status == 0) == c.accepted)
            break;
        area->poke(0, before);
    }
    // The KDC issued the ticket in every case: no refusal came from it.
    EXPECT_TRUE(s.kdcs().at(0).process->wait_for_stderr(
        "ticket-granting alice@TEST.REALM for quendel.server@TEST.REALM: issued"))
        << s.kdcs().at(0).process->stderr_text();
    if (c.accepted) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Like(r.out, tgt_path()));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cannot("Time is out of bounds (krb_rd_req)"));
    EXPECT_TRUE(Like(r.out, until_reply() + "Clen is 104\nAbout to do decryption ..." + closing));
    EXPECT_EQ(area->bytes(), before) << "nothing is saved";
}

INSTANTIATE_TEST_SUITE_P(Skew, KdcReplyTime,
                         ::testing::Values(reply_time_case{"300 s ahead", "300", true},
                                           reply_time_case{"300 s behind", "-300", true},
                                           reply_time_case{"301 s ahead", "301", false},
                                           reply_time_case{"301 s behind", "-301", false}));

TEST_F(Road, SilentKdcGives56)
{
    ASSERT_TRUE(start({"--silent"}));
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 1);
    std::string select_failed = "select failed: readfds=0: Success\n";
    std::string six;
    for (int i = 0; i < 6; i++)
        six += select_failed;
    EXPECT_EQ(r.err, six + cannot("Retry count exceeded (send_to_kdc)"));
    std::string wait = "Sending message to " + kdc_addr() + "...Sent\nWaiting for reply...";
    std::string want = "Realm: TEST.REALM\nRealm: TEST.REALM\n" +
                       request_traces("krbtgt", "TEST.REALM", "TEST.REALM", "alice", 56, 104, 32) +
                       "lrealm is TEST.REALM\nkrb_udp_port is " + std::to_string(port_trace()) +
                       "\nGetting host entry for kdc1.test.realm...Got it.\n" + wait +
                       "Timeout, error, or wrong descriptor\n" + wait + wait + wait + wait + wait + closing;
    EXPECT_TRUE(Like(r.out, want));
}

// Exactly 512 bytes with no zero byte: all of them, nothing after.
TEST_F(Road, ReplyOfExactly512Bytes)
{
    ASSERT_TRUE(start({}, {"--reply-512"}));
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 0);
    std::string head = "The server says:\n";
    std::size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos);
    std::string rest = r.out.substr(at + head.size());
    ASSERT_TRUE(Like(rest, "{*}\n" + std::string(closing)));
    std::string reply = rest.substr(0, rest.find('\n'));
    EXPECT_EQ(reply.size(), 512u);
    EXPECT_EQ(reply.substr(0, std::string(greeting).size()), greeting);
    EXPECT_EQ(reply.find_first_not_of('.', std::string(greeting).size()), std::string::npos);
}

// A reply sent a byte at a time: the client reads once and prints what came.
TEST_F(Road, ReplyInPiecesIsReadOnce)
{
    ASSERT_TRUE(start({}, {"--reply-bytewise"}));
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 0);
    std::size_t at = r.out.find("The server says:\n");
    ASSERT_NE(at, std::string::npos);
    at += 17;
    std::string got = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), std::string(greeting).size());
    EXPECT_EQ(std::string(greeting).substr(0, got.size()), got);
}

// ---------------------------------------------------------- arguments

TEST_F(Road, WrongNumberOfArguments)
{
    std::vector<std::vector<std::string>> cases = {{}, {"server"}, {"server", "1", "2"}};
    for (const auto &args : cases) {
        k4test::run_result r = k4test::run_program("quendel-client", args, s.env());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "no socket yet, no closing line";
        EXPECT_EQ(r.err, "usage: " + client_name() + " <hostname> <checksum>\n");
    }
}

// Each checksum text is read as the client reads it; the server logs the
// number it received and answers with it plus one, and the client accepts
// only its own value plus one, so a success shows both sides read the same
// number (for -1, all 32 bits set, the answer is 0).
TEST_F(Road, ChecksumTexts)
{
    ASSERT_TRUE(start());
    expect_checksums_logged({
        {"abc", "0"},
        {"-5", "-5"},
        {"12x", "12"},
        {"100000", "100000"},
        {"-1", "-1"},
        {"  +17", "17"},
        {"99999999999", "1215752191"},  // beyond 32 bits: wraps
    });
}

// quendel-client(1) shows what the server logs for a few checksums, the
// mistyped ones among them: the page says what the program does.
TEST_F(Road, ManPageChecksumExamples)
{
    std::istringstream page(k4test::read_file(std::string(K4_SOURCE_DIR) + "/tools/man/quendel-client.1"));
    static const std::regex example(R"(^\\fBquendel\\-client server (\S+)\\fP\tchecksum=(\S+)$)");
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::string line; std::getline(page, line);) {
        std::smatch m;
        if (std::regex_match(line, m, example))
            cases.push_back({std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-"),
                             std::regex_replace(m[2].str(), std::regex(R"(\\-)"), "-")});
    }
    ASSERT_GE(cases.size(), 2u) << "no checksum examples in quendel-client(1)";
    EXPECT_NE(std::find(cases.begin(), cases.end(), std::pair<std::string, std::string>("abc", "0")), cases.end())
        << "the page shows a checksum that is not a number";
    ASSERT_TRUE(start());
    expect_checksums_logged(cases);
}

TEST_F(Road, UnknownService)
{
    ASSERT_TRUE(start());
    k4test::env_list e = env();
    for (auto &kv : e)
        if (kv.first == "KRB_SERVICES")
            kv.second = s.dir().write("services-without-quendel", "kerberos 750/udp\n");
    k4test::run_result r = k4test::run_program("quendel-client", {"server", "1"}, e);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unknown service quendel/tcp; check /etc/services\n");
}

TEST_F(Road, UnknownHost)
{
    ASSERT_TRUE(start());
    k4test::run_result r = client({"nosuch.example", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "unknown host nosuch.example\n");
}

TEST_F(Road, RefusedConnection)
{
    ASSERT_TRUE(start());
    srv->process->stop();
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "connect: Connection refused\n");
    EXPECT_TRUE(Like(r.out, closing));
}

// ---------------------------------------------------------- ticket area

TEST_F(Road, NoAreaGives76)
{
    ASSERT_TRUE(start({}, {}, false));
    for (const k4test::env_list &e : {s.env(), env()}) {  // no variable; an empty area
        k4test::run_result r = k4test::run_program("quendel-client", {"server", "1"}, e);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, cannot("No ticket file (tf_util)"));
        EXPECT_TRUE(Like(r.out, "Realm: TEST.REALM\n" + std::string(closing)));
    }
}

TEST_F(Road, WriterHoldsTheLock)
{
    ASSERT_TRUE(start());
    area->write_header(area->buf_size(), area->eof_ptr(), -1);
    std::vector<unsigned char> before = area->bytes();
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cannot("Can't lock ticket file; try later (tf_util)"));
    EXPECT_TRUE(Like(r.out, "Realm: TEST.REALM\nOld ticket file in use.\n" + std::string(closing)));
    EXPECT_EQ(area->bytes(), before);
}

TEST_F(Road, MalformedAreaGives79)
{
    ASSERT_TRUE(start());
    area->poke(8, {0});  // the principal's name is empty
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cannot("Bad ticket file format (tf_util)"));
    EXPECT_TRUE(Like(r.out, "Realm: TEST.REALM\n" + std::string(closing)));
    EXPECT_EQ(area->sema(), 0);
}

// An area with room for the ticket-granting ticket only: the new ticket
// cannot be saved, and the area is left exactly as it was.
TEST_F(Road, FullAreaGives255AndIsUnchanged)
{
    describe();
    ASSERT_TRUE(s.start_kdcs());
    ASSERT_TRUE(s.start_server(*srv));
    area = std::make_unique<k4test::ticket_area>(s.env(), 160);
    ASSERT_NE(area->key(), 0u);
    ASSERT_EQ(area->login("alice@TEST.REALM", "alice-password").status, 0);
    std::vector<unsigned char> before = area->bytes();
    k4test::run_result r = client();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cannot("Generic kerberos error (kfailure)"));
    EXPECT_TRUE(Like(r.out, until_reply() + "Clen is 104\nAbout to do decryption ..." + closing));
    EXPECT_EQ(area->bytes(), before);
}

// Both streams down one pipe, as `quendel-client server 42 2>&1 | cat` has
// them, where standard output is fully buffered: every line on standard
// error comes after the traces written before it.
class Merged : public Road {
protected:
    std::string run(const k4test::env_list &e)
    {
        k4test::run_options o;
        o.merged = true;
        k4test::run_result r = k4test::run_program("quendel-client", {"server", "42"}, e, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        return r.out;
    }
    std::string run() { return run(env()); }
};

// "lrealm is" is not flushed by itself: the error line right after it
// must still come second.
TEST_F(Merged, NoKdcServiceAfterTheRealmLine)
{
    ASSERT_TRUE(start());
    k4test::env_list e = env();
    for (auto &kv : e)
        if (kv.first == "KRB_SERVICES")
            kv.second =
                s.dir().write("services-without-kerberos", "quendel " + std::to_string(s.server_port()) + "/tcp\n");
    EXPECT_TRUE(Like(run(e), "Realm: TEST.REALM\nRealm: TEST.REALM\n" +
                                 request_traces("krbtgt", "TEST.REALM", "TEST.REALM", "alice", 56, 104, 32) +
                                 "lrealm is TEST.REALM\nsend_to_kdc: Can't get kerberos/udp service\n" +
                                 cannot("Can't send request (send_to_kdc)") + closing));
}

// The client's own error line after traces that nothing flushed.
TEST_F(Merged, WrongAnswerAfterTheServersTime)
{
    ASSERT_TRUE(start({}, {"--wrong-checksum"}));
    EXPECT_TRUE(Like(run(), until_reply() + "Clen is 104\nAbout to do decryption ..." +
                                request_traces("quendel", "server", "TEST.REALM", "alice", 56, 104, 32) +
                                "\ndelta_t = {n}" + cannot("Generic kerberos error (kfailure)") + closing));
}

// The library's own error lines fall between its progress lines, each
// attempt's as it happened.
TEST_F(Merged, WrongHostLinesBetweenTheAttempts)
{
    ASSERT_TRUE(start({"--reply-from", "127.0.0.1"}));
    std::string attempt = "Sending message to " + kdc_addr() +
                          "...Sent\nWaiting for reply...received packet from 127.0.0.1\npacket not from 1\n"
                          "send_to_kdc(send_rcv): received packet from wrong host! (7f)\n";
    std::string want = "Realm: TEST.REALM\nRealm: TEST.REALM\n" +
                       request_traces("krbtgt", "TEST.REALM", "TEST.REALM", "alice", 56, 104, 32) +
                       "lrealm is TEST.REALM\nkrb_udp_port is " + std::to_string(port_trace()) +
                       "\nGetting host entry for kdc1.test.realm...Got it.\n" + attempt +
                       "Timeout, error, or wrong descriptor\n";
    for (int retry = 0; retry < 5; retry++)
        want += attempt;
    EXPECT_TRUE(Like(run(), want + cannot("Retry count exceeded (send_to_kdc)") + closing));
}

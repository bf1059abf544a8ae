// The server's checks on an application request, its mutual answer read as
// the client reads it (lengths, direction rule, checksum plus one), and what
// each switch does to the answer and the reply.
#include "peer_fixture.h"
#include "tools/quendeld/server.h"

using namespace peers_test;

namespace {

// The address each request is said to come from. The default ticket carries it too, so the address
// check passes unless a case changes the ticket.
constexpr peers::ip4 PEER = {127, 0, 0, 1};

// Holds the server's own key record and a credential whose ticket is sealed in that same key,
// under the same service, instance, realm and key version 3. A test starts from a pair that agrees
// and spoils one thing, so the code it gets back points to that one check.
struct server_fixture : ::testing::Test {
    peers::key_entry service{"quendel", "server", "TEST.REALM", 3, key_of(SERVICE_KEY)};
    credential cred;
    void SetUp() override { cred = make_credential({}); }

    // A ticket as the KDC would issue it, with the fields a case changes.
    credential make_credential(peers::ticket_body t, const key_block &seal_key = key_of(SERVICE_KEY))
    {
        // An empty name marks a body nobody has filled in, and only then are the defaults set. A
        // caller that sets the name must set every other field as well, because nothing is filled
        // in piecemeal.
        if (t.name.empty()) {
            t.little = peers::host_little();
            t.name = "alice";
            t.realm = "TEST.REALM";
            t.address = PEER;
            // Lifetimes count units of five minutes: 96 * 300 s is 28800 s, or eight hours from
            // the issue time.
            t.lifetime = 96;
            t.issue = now();
            t.service = "quendel";
            t.sinstance = "server";
        }
        // The session key is drawn anew on every call, whatever the body held, so it must be set
        // before the ticket is sealed. The body is a copy, so the caller's stays unchanged. EXPECT
        // is used because ASSERT can't return from a function that gives back a value.
        EXPECT_EQ(peers::ossl_random_key(t.session), 0);
        credential c;
        c.session = t.session;
        c.service = "quendel";
        c.sinstance = "server";
        c.srealm = "TEST.REALM";
        // The key version goes into the credential beside the ticket, not into the sealed body, so
        // a case can change it without sealing again.
        c.kvno = 3;
        EXPECT_EQ(peers::seal_ticket(t, seal_key, &c.ticket), 0);
        return c;
    }
    // The default time is evaluated at each call, not once for the fixture.
    int check(const bytes &req, quendeld::authenticated *out, uint32_t at = now())
    {
        return quendeld::check_request(service, req.data(), req.size(), PEER, at, out);
    }
};

TEST_F(server_fixture, GoodRequestYieldsTheClientAndChecksum)
{
    quendeld::authenticated who{};
    ASSERT_EQ(check(application_request(cred, "alice", "TEST.REALM", 0xdeadbeef, now()), &who), 0);
    EXPECT_EQ(who.name, "alice");
    EXPECT_EQ(who.realm, "TEST.REALM");
    EXPECT_EQ(who.checksum, 0xdeadbeefu);
    // The service record holds no session key. The server can only have it from the opened ticket,
    // so a match shows that the ticket's key reached the result.
    EXPECT_EQ(who.session, cred.session);
}

TEST_F(server_fixture, ChecksAndTheirCodes)
{
    // Every case is built and judged at one second, so none flips when the
    // clock turns between the two.
    const uint32_t t0 = now();
    peers::ticket_body base{peers::host_little(), "alice", "", "TEST.REALM", PEER, {}, 96, t0, "quendel", "server"};
    auto with = [&](auto change) {
        peers::ticket_body t = base;
        change(t);
        return make_credential(t);
    };
    bytes v3 = application_request(cred, "alice", "TEST.REALM", 1, t0);
    v3[0] = 3;
    bytes type8 = application_request(cred, "alice", "TEST.REALM", 1, t0);
    type8[1] = static_cast<unsigned char>(8 | (type8[1] & 1));
    credential kvno2 = cred;
    kvno2.kvno = 2;
    credential other_seal = make_credential(base, key_of(OTHER_SERVICE_KEY));
    credential any_address = with([](peers::ticket_body &t) { t.address = {0, 0, 0, 0}; });
    credential far_address = with([](peers::ticket_body &t) { t.address = {127, 0, 0, 9}; });
    credential expired = with([t0](peers::ticket_body &t) {
        t.issue = t0 - 3601;
        t.lifetime = 12;
    });
    credential just_alive = with([t0](peers::ticket_body &t) {
        t.issue = t0 - 3600;
        t.lifetime = 12;
    });
    // The key version is judged before the ticket is opened.
    credential kvno2_other_seal = make_credential(base, key_of(OTHER_SERVICE_KEY));
    kvno2_other_seal.kvno = 2;
    credential for_ftp = with([](peers::ticket_body &t) { t.service = "ftp"; });
    credential session_wrong = cred;
    session_wrong.session[1] ^= 0x10;
    bytes whole = application_request(cred, "alice", "TEST.REALM", 1, t0);

    const struct {
        const char *why;
        bytes req;
        int code;
    } cases[] = {
        {"version 3", v3, 39},
        {"type 8", type8, 40},
        {"key version 2", application_request(kvno2, "alice", "TEST.REALM", 1, t0), 6},
        {"key version 2, ticket sealed in another key",
         application_request(kvno2_other_seal, "alice", "TEST.REALM", 1, t0), 6},
        {"ticket sealed in another key", application_request(other_seal, "alice", "TEST.REALM", 1, t0), 31},
        {"authenticator in another key", application_request(session_wrong, "alice", "TEST.REALM", 1, t0), 31},
        {"ticket for another service", application_request(for_ftp, "alice", "TEST.REALM", 1, t0), 35},
        {"request names another realm", application_request(cred, "alice", "TEST.REALM", 1, t0, "OTHER.REALM"), 35},
        {"authenticator names bob", application_request(cred, "bob", "TEST.REALM", 1, t0), 36},
        {"authenticator names another realm", application_request(cred, "alice", "OTHER.REALM", 1, t0), 36},
        {"time 301 s behind", application_request(cred, "alice", "TEST.REALM", 1, t0 - 301), 37},
        {"time 301 s ahead", application_request(cred, "alice", "TEST.REALM", 1, t0 + 301), 37},
        {"time 300 s behind", application_request(cred, "alice", "TEST.REALM", 1, t0 - 300), 0},
        {"time 300 s ahead", application_request(cred, "alice", "TEST.REALM", 1, t0 + 300), 0},
        {"ticket for another address", application_request(far_address, "alice", "TEST.REALM", 1, t0), 38},
        // The time is judged before the address.
        {"time 301 s ahead, ticket for another address",
         application_request(far_address, "alice", "TEST.REALM", 1, t0 + 301), 37},
        {"ticket for any address", application_request(any_address, "alice", "TEST.REALM", 1, t0), 0},
        {"ticket expired a second ago", application_request(expired, "alice", "TEST.REALM", 1, t0), 32},
        {"ticket ending now", application_request(just_alive, "alice", "TEST.REALM", 1, t0), 0},
        {"request cut short", bytes(whole.begin(), whole.end() - 1), 31},
        {"empty request", {}, 31},
    };
    for (const auto &c : cases) {
        quendeld::authenticated who{};
        EXPECT_EQ(check(c.req, &who, t0), c.code) << c.why;
    }
}

TEST_F(server_fixture, EveryPrefixOfARequestIsRefused)
{
    bytes req = application_request(cred, "alice", "TEST.REALM", 1, now());
    // Stops one short of the full size, since the whole request is valid. Length 0 is included.
    for (std::size_t n = 0; n < req.size(); n++) {
        quendeld::authenticated who{};
        EXPECT_NE(check(bytes(req.begin(), req.begin() + static_cast<std::ptrdiff_t>(n)), &who), 0) << n;
    }
}

// A request written by a client of the other byte order reads the same.
TEST_F(server_fixture, RequestInTheOtherByteOrderIsRead)
{
    // The checksum has four different bytes, so a missed swap would show up as 0x04030201.
    peers::authenticator a{"alice", "", "TEST.REALM", 0x01020304, 0, now()};
    peers::ap_request ap{};
    // The flag covers the request and its authenticator. The ticket inside stays in this host's
    // order, as its body was made with.
    ap.little = !peers::host_little();
    ap.kvno = 3;
    ap.realm = "TEST.REALM";
    ap.ticket = cred.ticket;
    ASSERT_EQ(peers::seal_authenticator(a, ap.little, cred.session, &ap.authenticator), 0);
    bytes req;
    ASSERT_EQ(peers::build_ap_request(ap, &req), 0);
    quendeld::authenticated who{};
    ASSERT_EQ(check(req, &who), 0);
    EXPECT_EQ(who.checksum, 0x01020304u);
}

// ------------------------------------------------------- the mutual answer

peers::endpoint ends(std::initializer_list<unsigned char> a, uint16_t port)
{
    peers::endpoint e{};
    std::copy(a.begin(), a.end(), e.address.begin());
    // Port 4000 is 0x0fa0 and is stored as 0x0f, 0xa0.
    e.port = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port)};  // network order
    return e;
}

// Starts each test from an accepted request with checksum 41, so a correct answer carries 42 and
// an unincremented one 41.
struct mutual_fixture : server_fixture {
    quendeld::authenticated who{};
    void SetUp() override
    {
        // The base must run first, because it makes the credential this request is built from.
        server_fixture::SetUp();
        ASSERT_EQ(check(application_request(cred, "alice", "TEST.REALM", 41, now()), &who), 0);
    }
    // The answer as the client reads it: length word, then the message.
    int read_answer(const bytes &answer, peers::priv_message *m, int32_t *length)
    {
        // Gives -1 when even the length word is missing, 1 when the word stands alone, and
        // otherwise the result of parse_priv, 0 for a good message. On -1 the length is left as it
        // was.
        if (answer.size() < 4)
            return -1;
        *length = static_cast<int32_t>(uint32_t{answer[0]} << 24 | answer[1] << 16 | answer[2] << 8 | answer[3]);
        if (answer.size() == 4)
            return 1;
        // The word counts the message only, not its own four bytes.
        EXPECT_EQ(answer.size(), 4 + static_cast<std::size_t>(*length));
        return peers::parse_priv(answer.data() + 4, answer.size() - 4, who.session, m);
    }
};

TEST_F(mutual_fixture, AnswerCarriesTheChecksumPlusOneAndTheServerAddress)
{
    peers::endpoint self = ends({127, 0, 0, 5}, 4000), peer = ends({127, 0, 0, 1}, 50000);
    bytes answer;
    ASSERT_EQ(quendeld::mutual_answer(who, self, peer, now(), 123456, {}, &answer), 0);
    peers::priv_message m{};
    int32_t len = 0;
    ASSERT_EQ(read_answer(answer, &m, &len), 0);
    EXPECT_EQ(m.version, 4);
    EXPECT_EQ(m.type, 12);
    EXPECT_EQ(m.little, peers::host_little());
    EXPECT_EQ(m.app_data, (bytes{0, 0, 0, 42}));
    EXPECT_EQ(m.address, self.address);
}

TEST_F(mutual_fixture, ChecksumWithAllBitsSetIsAnsweredWithZero)
{
    // Adding one wraps around in 32 bits, so the answer is zero.
    who.checksum = 0xffffffffu;
    bytes answer;
    ASSERT_EQ(quendeld::mutual_answer(who, ends({127, 0, 0, 5}, 1), ends({127, 0, 0, 1}, 2), now(), 0, {}, &answer), 0);
    peers::priv_message m{};
    int32_t len = 0;
    ASSERT_EQ(read_answer(answer, &m, &len), 0);
    EXPECT_EQ(m.app_data, (bytes{0, 0, 0, 0}));
}

// The client negates the time when the server's address, read least
// significant byte first as a signed number, is the smaller; the server must
// have negated it under the same rule, so the client gets its clock back.
TEST_F(mutual_fixture, DirectionRuleAsTheClientUndoesIt)
{
    // The last address byte weighs most in this reading: 200 is 0xc8, whose top bit makes the
    // number negative. Ports are read the same way: 0x0100 is stored as 01 00 and reads as 1,
    // while 0x0002 is stored as 00 02 and reads as 512, so the first is the smaller.
    const struct {
        const char *why;
        peers::endpoint self, peer;
        bool negated;
    } cases[] = {
        {"server 10.0.0.200 reads negative", ends({10, 0, 0, 200}, 1), ends({10, 0, 0, 5}, 1), true},
        {"server 10.0.0.5 below 10.0.0.6", ends({10, 0, 0, 5}, 1), ends({10, 0, 0, 6}, 1), true},
        {"server 10.0.0.6 above 10.0.0.5", ends({10, 0, 0, 6}, 1), ends({10, 0, 0, 5}, 1), false},
        {"equal addresses, server port reads smaller", ends({127, 0, 0, 1}, 0x0100), ends({127, 0, 0, 1}, 0x0002),
         true},
        {"equal addresses, server port reads larger", ends({127, 0, 0, 1}, 0x0002), ends({127, 0, 0, 1}, 0x0100),
         false},
        {"equal addresses and ports", ends({127, 0, 0, 1}, 7), ends({127, 0, 0, 1}, 7), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(peers::sender_time_negated(c.self, c.peer), c.negated) << c.why;
        uint32_t t = now();
        bytes answer;
        ASSERT_EQ(quendeld::mutual_answer(who, c.self, c.peer, t, 0, {}, &answer), 0);
        peers::priv_message m{};
        int32_t len = 0;
        ASSERT_EQ(read_answer(answer, &m, &len), 0);
        // parse_priv is given no addresses, so the time is compared as sent. The negation is
        // modulo 2^32.
        EXPECT_EQ(m.time, c.negated ? 0u - t : t) << c.why;
    }
}

TEST_F(mutual_fixture, SwitchesChangeTheAnswer)
{
    peers::endpoint self = ends({127, 0, 0, 6}, 4000), peer = ends({127, 0, 0, 1}, 5000);  // not negated
    uint32_t t = now();
    // Starts from default switches on each call, so one switch acts at a time, and the same t is
    // used throughout so times can be compared exactly.
    auto answer_with = [&](auto set, peers::priv_message *m, int32_t *len) {
        quendeld::server_switches sw;
        set(sw);
        bytes answer;
        EXPECT_EQ(quendeld::mutual_answer(who, self, peer, t, 0, sw, &answer), 0);
        return read_answer(answer, m, len);
    };
    peers::priv_message m{};
    int32_t len = 0;
    ASSERT_EQ(answer_with([](quendeld::server_switches &s) { s.wrong_checksum = true; }, &m, &len), 0);
    EXPECT_EQ(m.app_data, (bytes{0, 0, 0, 41}));
    ASSERT_EQ(answer_with([](quendeld::server_switches &s) { s.wrong_address = true; }, &m, &len), 0);
    EXPECT_EQ(m.address, quendeld::WRONG_SENDER);
    ASSERT_EQ(answer_with([](quendeld::server_switches &s) { s.time_offset = -301; }, &m, &len), 0);
    EXPECT_EQ(m.time, t - 301);
    ASSERT_EQ(answer_with([](quendeld::server_switches &s) { s.other_order = true; }, &m, &len), 0);
    EXPECT_EQ(m.little, !peers::host_little());
    EXPECT_EQ(m.time, t);  // the reader's swap gives the same number back
    ASSERT_EQ(answer_with([](quendeld::server_switches &s) { s.version3 = true; }, &m, &len), 0);
    EXPECT_EQ(m.version, 3);
    EXPECT_EQ(answer_with([](quendeld::server_switches &s) { s.type14 = true; }, &m, &len), k4::RD_AP_MSG_TYPE);
}

TEST_F(mutual_fixture, PrivateLengthPadsOrSendsTheWordAlone)
{
    peers::endpoint self = ends({127, 0, 0, 6}, 4000), peer = ends({127, 0, 0, 1}, 5000);
    const struct {
        long long length;
        bool whole;
    } cases[] = {{1024, true}, {100, true}, {1025, false}, {-1, false}, {0, false}, {10, false}};
    for (const auto &c : cases) {
        quendeld::server_switches sw;
        sw.have_priv_length = true;
        sw.priv_length = c.length;
        bytes answer;
        ASSERT_EQ(quendeld::mutual_answer(who, self, peer, now(), 0, sw, &answer), 0);
        peers::priv_message m{};
        int32_t len = 0;
        EXPECT_EQ(read_answer(answer, &m, &len), c.whole ? 0 : 1) << c.length;
        // The word carries the requested length even when no message follows it, -1 included.
        EXPECT_EQ(len, c.length);
        if (c.whole) {
            EXPECT_EQ(m.app_data, (bytes{0, 0, 0, 42})) << c.length;
        }
    }
    // 1024: a cipher part of 1016 bytes and 2 bytes after it, the most a reader takes.
    quendeld::server_switches sw;
    sw.have_priv_length = true;
    sw.priv_length = 1024;
    bytes answer;
    ASSERT_EQ(quendeld::mutual_answer(who, self, peer, now(), 0, sw, &answer), 0);
    // The 4 bytes of the length word plus 1024 of message.
    ASSERT_EQ(answer.size(), 1028u);
    // The message begins at offset 4, so its byte order bit is in byte 5 and the cipher length in
    // bytes 6 to 9, written in that order. The cipher part then runs from 10 to 1025, which leaves
    // 1026 and 1027 as the padding.
    int little = answer[5] & 1;
    uint32_t clen = little ? answer[6] | answer[7] << 8 | answer[8] << 16 | uint32_t{answer[9]} << 24
                           : uint32_t{answer[6]} << 24 | answer[7] << 16 | answer[8] << 8 | answer[9];
    EXPECT_EQ(clen, 1016u);
    EXPECT_EQ(answer[1026], 0);
    EXPECT_EQ(answer[1027], 0);
}

TEST_F(mutual_fixture, ReplyTextShapes)
{
    std::string plain(reinterpret_cast<const char *>(quendeld::reply_text(who, {}).data()),
                      quendeld::reply_text(who, {}).size());
    EXPECT_EQ(plain, "Hello alice@TEST.REALM, you are authenticated.");

    quendeld::server_switches sw;
    sw.reply_512 = true;
    bytes r = quendeld::reply_text(who, sw);
    EXPECT_EQ(r.size(), 512u);
    EXPECT_EQ(std::count(r.begin(), r.end(), 0), 0);
    // The plain text is exactly 46 characters long, so the long reply begins with all of it.
    EXPECT_EQ(std::string(r.begin(), r.begin() + 46), plain.substr(0, 46));

    sw = {};
    sw.reply_with_nul = true;
    r = quendeld::reply_text(who, sw);
    // Requires at least one byte after the NUL, and also guards the index on the next line.
    ASSERT_GT(r.size(), plain.size() + 1);
    EXPECT_EQ(r[plain.size()], 0);
    EXPECT_EQ(std::string(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(plain.size())), plain);

    // The instance was empty until now; once set, it follows the name after a dot.
    who.instance = "admin";
    r = quendeld::reply_text(who, {});
    EXPECT_EQ(std::string(r.begin(), r.end()), "Hello alice.admin@TEST.REALM, you are authenticated.");
}

}  // namespace

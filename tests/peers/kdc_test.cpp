// The KDC's answers, called directly: both exchanges, cross-realm, every
// refusal with its code, and what each misbehaviour switch does to a reply.
// The reference cipher is OpenSSL 3's deprecated DES interface.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/des.h>

#include "peer_fixture.h"
#include "tools/k4kdc/kdc.h"

using namespace peers_test;

namespace {

// Feeds request bytes straight to kdc_answer, with no socket, and checks both the returned code
// and the reply. The fixture parses a fresh key database for each test, and ask passes it on with
// a clock and switches that the test may choose. Most tests first get alice's ticket from tgt,
// which asks with initial and opens the answer with her password key. That ticket's session key
// then seals the next request and opens its reply, so a granting exchange needs an initial one
// before it. Tickets inside replies are opened with the service's own key, which the client would
// not have. The later tests turn on one switch at a time and look for its effect alone.
constexpr peers::ip4 CLIENT = {127, 0, 0, 1};

struct kdc_fixture : ::testing::Test {
    peers::key_db db;
    key_block alice = peers::ossl_string_to_key(ALICE_PASSWORD);
    // A failed assertion here keeps the test body from running, so no test works on an empty
    // database.
    void SetUp() override
    {
        std::string error;
        ASSERT_EQ(peers::parse_key_db(database_text(), "test.db", &db, &error), 0) << error;
    }
    // Returns the KDC's code, 0 for an issued ticket, while the reply bytes go to the caller. The
    // log line is dropped. Both the time and the switches have defaults, so a test that moves the
    // KDC's clock has to pass the switches too, as {} if it wants none.
    int ask(const bytes &req, bytes *reply, const k4kdc::kdc_switches &sw = {}, uint32_t at = now())
    {
        std::string log;
        return k4kdc::kdc_answer(db, req.data(), req.size(), CLIENT, at, sw, reply, &log);
    }
    // The default time of 1234 is far from the clock that ask supplies, yet tgt expects success:
    // an initial request's time is not held to the skew limit, only echoed in the answer.
    bytes initial(const std::string &name = "alice", const std::string &realm = "TEST.REALM", uint32_t time = 1234)
    {
        bytes req;
        EXPECT_EQ(peers::build_as_request(initial_request(name, realm, time), &req), 0);
        return req;
    }
    // Uses EXPECT because the ASSERT macros return without a value and so work only in void
    // functions. After a failure the test goes on with whatever the credential holds.
    credential tgt()
    {
        bytes reply;
        credential c;
        EXPECT_EQ(ask(initial(), &reply), 0);
        EXPECT_EQ(open_kdc_answer(reply, alice, &c), 0);
        return c;
    }
    // Gives -1 for bytes that do not parse as an error reply, so a ticket reply can never pass for
    // one of the positive codes the tests expect.
    int error_code(const bytes &reply)
    {
        peers::error_reply e{};
        return peers::parse_error_reply(reply.data(), reply.size(), &e) == 0 ? static_cast<int>(e.code) : -1;
    }
};

// The reply's cipher part deciphered with OpenSSL's own calls, not the
// peers' wrappers: the session key, names and ticket where the client
// expects them.
TEST_F(kdc_fixture, InitialReplyOpensWithOpenSslAsTheClientReadsIt)
{
    bytes reply;
    ASSERT_EQ(ask(initial("alice", "TEST.REALM", 0x01020304), &reply), 0);
    // The low bit of the type byte tells the byte order and the other bits the message type. The
    // test reads the integers by this flag and so holds on hosts of either order.
    int little = reply[1] & 1;
    EXPECT_EQ(reply[0], 4);
    EXPECT_EQ(reply[1] & 0xfe, 4);
    // Version, type, "alice", "", "TEST.REALM", time, count, expiry, kvno.
    std::size_t at = 2 + 6 + 1 + 11;
    // The byte shifted by 24 is widened to uint32_t first. An unsigned char would be promoted to a
    // signed int, and a value of 0x80 or more would reach its sign bit.
    auto u32 = [&](std::size_t o) {
        return little ? reply[o] | reply[o + 1] << 8 | reply[o + 2] << 16 | uint32_t{reply[o + 3]} << 24
                      : uint32_t{reply[o]} << 24 | reply[o + 1] << 16 | reply[o + 2] << 8 | reply[o + 3];
    };
    EXPECT_EQ(u32(at), 0x01020304u);
    EXPECT_EQ(reply[at + 4], 1);
    EXPECT_EQ(u32(at + 5), k4kdc::KDC_PRINCIPAL_EXPIRY);
    EXPECT_EQ(reply[at + 9], 1);  // alice's key version
    // With at = 20 the time is at 20, the count at 24, the expiry at 25, the key version at 29 and
    // this two-byte length at 30, so the cipher part starts at 32 = at + 12 and must run exactly
    // to the end of the reply.
    std::size_t clen = little ? reply[at + 10] | reply[at + 11] << 8 : reply[at + 10] << 8 | reply[at + 11];
    ASSERT_EQ(at + 12 + clen, reply.size());
    ASSERT_EQ(clen % 8, 0u);

    DES_cblock key, iv;
    std::memcpy(key, alice.data(), 8);
    // The key doubles as the initial vector; with another vector the first block, which is the
    // session key, would come out wrong.
    std::memcpy(iv, alice.data(), 8);
    DES_key_schedule ks;
    DES_set_key_unchecked(&key, &ks);
    bytes plain(clen);
    DES_pcbc_encrypt(reply.data() + at + 12, plain.data(), static_cast<long>(clen), &ks, &iv, DES_DECRYPT);

    const char names[] = "krbtgt\0TEST.REALM\0TEST.REALM";
    ASSERT_EQ(std::memcmp(plain.data() + 8, names, sizeof names), 0);
    // sizeof counts the literal's closing zero too: 7 + 11 + 11 = 29 bytes for service, instance
    // and realm. After the 8-byte session key that puts the lifetime at 37, the key version at 38,
    // the ticket length at 39 and the ticket at 40.
    std::size_t p = 8 + sizeof names;
    EXPECT_EQ(plain[p], 96);     // lifetime as asked
    EXPECT_EQ(plain[p + 1], 1);  // the krbtgt key's version
    std::size_t tlen = plain[p + 2];
    // Checked before the ticket is read, so that a wrong length cannot lead past the buffer. The 4
    // are the KDC's time after the ticket; what remains up to clen is fill to a whole block.
    ASSERT_LE(p + 3 + tlen + 4, clen);

    // The ticket opens with the krbtgt key and carries the same session key.
    peers::ticket_body t{};
    ASSERT_EQ(peers::open_ticket(plain.data() + p + 3, tlen, key_of(TGS_KEY), &t), 0);
    EXPECT_EQ(std::memcmp(t.session.data(), plain.data(), 8), 0);
    EXPECT_EQ(t.name, "alice");
    EXPECT_EQ(t.realm, "TEST.REALM");
    EXPECT_EQ(t.service, "krbtgt");
    EXPECT_EQ(t.sinstance, "TEST.REALM");
    EXPECT_EQ(t.address, CLIENT);
    EXPECT_EQ(t.lifetime, 96);
    // A fresh session key: odd parity, not weak.
    DES_cblock session;
    std::memcpy(session, plain.data(), 8);
    EXPECT_EQ(DES_check_key_parity(&session), 1);
    EXPECT_EQ(DES_is_weak_key(&session), 0);
}

// Both requests carry the same name, realm and time, so the difference has to come from the KDC
// and not from what it was asked.
TEST_F(kdc_fixture, SessionKeysDifferFromOneTicketToTheNext)
{
    credential a = tgt(), b = tgt();
    EXPECT_NE(a.session, b.session);
}

TEST_F(kdc_fixture, GrantingRequestGivesAServiceTicketTheServerKeyOpens)
{
    credential t = tgt();
    bytes reply;
    // The request is sealed with the first ticket's session key, and so is its answer: alice's
    // password key plays no part after the initial exchange.
    ASSERT_EQ(ask(granting_request(t, "alice", "TEST.REALM", "quendel", "server", now()), &reply), 0);
    credential s;
    uint32_t kdc_time = 0;
    ASSERT_EQ(open_kdc_answer(reply, t.session, &s, &kdc_time), 0);
    EXPECT_EQ(s.service, "quendel");
    EXPECT_EQ(s.sinstance, "server");
    EXPECT_EQ(s.srealm, "TEST.REALM");
    EXPECT_EQ(s.kvno, 3);
    // Accepts five seconds either way in one unsigned comparison: 3 seconds behind gives 2, while
    // 6 seconds behind wraps to 4294967295 and fails.
    EXPECT_LE(kdc_time - now() + 5, 10u);
    peers::ticket_body body{};
    ASSERT_EQ(peers::open_ticket(s.ticket.data(), s.ticket.size(), key_of(SERVICE_KEY), &body), 0);
    EXPECT_EQ(body.session, s.session);
    EXPECT_EQ(body.name, "alice");
    EXPECT_NE(s.session, t.session);
}

// Two steps: alice's own realm issues a krbtgt ticket for OTHER.REALM under the key the realms
// share, then that ticket and its new session key are used to ask for the service. The name
// quendel.server is listed in both realms, and key version 7 instead of 3 shows that the other
// realm's entry was taken.
TEST_F(kdc_fixture, CrossRealmTicketIsOpenedByTheOtherRealm)
{
    credential t = tgt();
    bytes reply;
    ASSERT_EQ(ask(granting_request(t, "alice", "TEST.REALM", "krbtgt", "OTHER.REALM", now()), &reply), 0);
    credential cross;
    ASSERT_EQ(open_kdc_answer(reply, t.session, &cross), 0);
    EXPECT_EQ(cross.kvno, 5);
    EXPECT_EQ(cross.srealm, "TEST.REALM");
    // The other realm's KDC (same database here) issues its own service ticket.
    ASSERT_EQ(ask(granting_request(cross, "alice", "TEST.REALM", "quendel", "server", now()), &reply), 0);
    credential s;
    ASSERT_EQ(open_kdc_answer(reply, cross.session, &s), 0);
    EXPECT_EQ(s.srealm, "OTHER.REALM");
    EXPECT_EQ(s.kvno, 7);
    peers::ticket_body body{};
    ASSERT_EQ(peers::open_ticket(s.ticket.data(), s.ticket.size(), key_of(OTHER_SERVICE_KEY), &body), 0);
    EXPECT_EQ(body.realm, "TEST.REALM");  // the client stays in its own realm
}

TEST_F(kdc_fixture, GrantedLifetimeIsBoundedByWhatTheTicketHasLeft)
{
    credential t = tgt();  // 96 units from now
    bytes reply;
    // Two hours later 72 units are left.
    uint32_t later = now() + 2 * 3600;
    // The authenticator and the KDC's clock both move by two hours, or the skew check would refuse
    // the request. A unit is 300 seconds, so 7200 seconds use up 24 of the 96 units and the 255
    // asked for is cut to 72. If a second passes between the two readings of the clock, 71 is
    // right as well.
    ASSERT_EQ(ask(granting_request(t, "alice", "TEST.REALM", "quendel", "server", later, 255), &reply, {}, later), 0);
    credential s;
    ASSERT_EQ(open_kdc_answer(reply, t.session, &s), 0);
    EXPECT_GE(s.lifetime, 71);
    EXPECT_LE(s.lifetime, 72);
    // Asking for less than the ticket has left gives just what was asked.
    ASSERT_EQ(ask(granting_request(t, "alice", "TEST.REALM", "quendel", "server", now(), 10), &reply), 0);
    ASSERT_EQ(open_kdc_answer(reply, t.session, &s), 0);
    EXPECT_EQ(s.lifetime, 10);
}

struct refusal {
    const char *why;
    int code;
};

// Each bad request differs from a good one in a single respect, so that its code can be put down
// to that one cause. The same ticket serves for all the granting cases.
TEST_F(kdc_fixture, RefusalsCarryTheirCodes)
{
    credential t = tgt();
    credential wrong_kvno = t;
    wrong_kvno.kvno = 9;
    credential garbled = t;
    garbled.ticket[3] ^= 0x40;
    credential other_key = t;
    // Bit 0x02 belongs to the key proper. The lowest bit of each DES key byte is parity, which the
    // cipher ignores, so flipping 0x01 would have left the authenticator readable.
    other_key.session[0] ^= 0x02;
    bytes long_name = initial(std::string(40, 'a'));
    bytes bad_version = initial();
    bad_version[0] = 3;
    bytes bad_type = initial();
    bad_type[1] = 8;
    // An authenticator naming someone else than the ticket.
    peers::tgs_request m{};
    bytes ap = application_request(t, "mallory", "TEST.REALM", 0, now());
    std::size_t used = 0;
    // The application request is taken apart again because build_tgs_request wants its fields, not
    // its bytes. The ticket stays alice's and the authenticator, sealed with the right session
    // key, says mallory, so only the comparison of names can refuse it.
    ASSERT_EQ(peers::parse_ap_request(ap.data(), ap.size(), &m.ap, &used), 0);
    m.lifetime = 96;
    m.service = "quendel";
    m.sinstance = "server";
    bytes impostor;
    ASSERT_EQ(peers::build_tgs_request(m, &impostor), 0);

    // The member at is the KDC's clock for that case. The ticket lasts 96 units of 300 seconds, 8
    // hours, so 9 hours on it has expired; the authenticator is made for the same hour, which
    // keeps the skew code 37 out of that case.
    const struct {
        const char *why;
        bytes req;
        uint32_t at;
        int code;
    } cases[] = {
        {"empty datagram", {}, now(), 4},
        {"one byte", {4}, now(), 4},
        {"version 3", bad_version, now(), 4},
        {"unknown type", bad_type, now(), 4},
        {"name of 40 characters", long_name, now(), 4},
        {"unknown client", initial("bob"), now(), 8},
        {"unknown realm", initial("alice", "NO.REALM"), now(), 8},
        {"wrong key version of the ticket",
         granting_request(wrong_kvno, "alice", "TEST.REALM", "quendel", "server", now()), now(), 6},
        {"ticket damaged", granting_request(garbled, "alice", "TEST.REALM", "quendel", "server", now()), now(), 31},
        {"authenticator in another key", granting_request(other_key, "alice", "TEST.REALM", "quendel", "server", now()),
         now(), 31},
        {"names differ", impostor, now(), 36},
        {"authenticator 301 s early", granting_request(t, "alice", "TEST.REALM", "quendel", "server", now() - 301),
         now(), 37},
        {"authenticator 301 s late", granting_request(t, "alice", "TEST.REALM", "quendel", "server", now() + 301),
         now(), 37},
        {"ticket expired", granting_request(t, "alice", "TEST.REALM", "quendel", "server", now() + 9 * 3600),
         now() + 9 * 3600, 32},
        {"unknown service", granting_request(t, "alice", "TEST.REALM", "ftp", "server", now()), now(), 8},
        {"service of a realm the ticket is not for",
         granting_request(t, "alice", "TEST.REALM", "quendel", "other", now()), now(), 8},
    };
    for (const auto &c : cases) {
        bytes reply;
        EXPECT_EQ(ask(c.req, &reply, {}, c.at), c.code) << c.why;
        // The code has to be in the packet as well as in the return value, since the packet is all
        // that a client gets to see.
        EXPECT_EQ(error_code(reply), c.code) << c.why;
    }
}

// The limit itself is still allowed: 300 seconds pass here in both directions, while
// RefusalsCarryTheirCodes has 301 refused.
TEST_F(kdc_fixture, AuthenticatorAtTheSkewLimitIsAccepted)
{
    credential t = tgt();
    for (int skew : {-300, 300}) {
        bytes reply;
        EXPECT_EQ(ask(granting_request(t, "alice", "TEST.REALM", "quendel", "server", now() + skew), &reply), 0)
            << skew;
    }
}

TEST_F(kdc_fixture, ErrorReplyNamesTheClientAndTheRequestTime)
{
    bytes reply;
    ASSERT_EQ(ask(initial("bob", "TEST.REALM", 777), &reply), 8);
    peers::error_reply e{};
    ASSERT_EQ(peers::parse_error_reply(reply.data(), reply.size(), &e), 0);
    EXPECT_EQ(e.name, "bob");
    EXPECT_EQ(e.realm, "TEST.REALM");
    EXPECT_EQ(e.time, 777u);
    EXPECT_EQ(e.text, "Principal unknown (kerberos)");
}

TEST_F(kdc_fixture, EveryPrefixOfARequestIsRefusedCleanly)
{
    credential t = tgt();
    // The list keeps its two requests alive until the loop ends, so the reference stays valid.
    for (const bytes &req : {initial(), granting_request(t, "alice", "TEST.REALM", "quendel", "server", now())}) {
        for (std::size_t n = 0; n < req.size(); n++) {
            bytes cut(req.begin(), req.begin() + static_cast<std::ptrdiff_t>(n)), reply;
            EXPECT_NE(ask(cut, &reply), 0) << n;
            // More than 0 rules out both -1, which means no readable error reply, and an error
            // reply without a code. Even the empty prefix must be answered.
            EXPECT_GT(error_code(reply), 0) << n;
        }
    }
}

// ------------------------------------------------------------- switches

TEST_F(kdc_fixture, OtherOrderSwitchesEveryIntegerAndTheFlag)
{
    k4kdc::kdc_switches sw;
    sw.other_order = true;
    bytes reply;
    ASSERT_EQ(ask(initial("alice", "TEST.REALM", 0x01020304), &reply, sw), 0);
    EXPECT_EQ(reply[1] & 1, !peers::host_little());
    credential c;
    uint32_t kdc_time = 0;
    ASSERT_EQ(open_kdc_answer(reply, alice, &c, &kdc_time), 0);  // read in the order the flag says
    EXPECT_LE(kdc_time - now() + 5, 10u);
    peers::ticket_body t{};
    ASSERT_EQ(peers::open_ticket(c.ticket.data(), c.ticket.size(), key_of(TGS_KEY), &t), 0);
    // The sealed ticket has a flag of its own and has to change with the reply around it.
    EXPECT_EQ(t.little, !peers::host_little());
    EXPECT_LE(t.issue - now() + 5, 10u);
    // The error reply too.
    ASSERT_EQ(ask(initial("bob"), &reply, sw), 8);
    // 10 is the error reply's type with the order bit clear, so a little-endian host expects 10
    // here and a big-endian one 11.
    EXPECT_EQ(reply[1], 10 | !peers::host_little());
    EXPECT_EQ(error_code(reply), 8);
}

// Code 0 must come as an error reply too, so ask's result is left unchecked. 300 would not survive
// a one-byte field. The code is compared unsigned and not through error_code, which would turn
// 4294967295 into -1, its own mark for an unreadable reply.
TEST_F(kdc_fixture, ErrorSwitchAnswersEveryRequestWithItsCode)
{
    for (long long code : {0LL, 8LL, 70LL, 300LL, 4294967295LL}) {
        k4kdc::kdc_switches sw;
        sw.error_code = code;
        bytes reply;
        ask(initial(), &reply, sw);
        peers::error_reply e{};
        ASSERT_EQ(peers::parse_error_reply(reply.data(), reply.size(), &e), 0) << code;
        EXPECT_EQ(e.code, static_cast<uint32_t>(code));
        EXPECT_EQ(e.name, "alice");
    }
}

TEST_F(kdc_fixture, WrongKeySealsWithSomethingElse)
{
    k4kdc::kdc_switches sw;
    sw.wrong_key = true;
    bytes reply;
    ASSERT_EQ(ask(initial(), &reply, sw), 0);
    credential c;
    int opened = open_kdc_answer(reply, alice, &c);
    // Deciphered with the right key the names come out as noise.
    EXPECT_TRUE(opened != 0 || c.service != "krbtgt");
}

// The reply names another instance, for the initial and the ticket-granting
// exchange alike; the ticket inside is still the one asked for.
TEST_F(kdc_fixture, ReplyInstanceNamesAnotherInstance)
{
    // One reading of the clock serves the authenticators and the KDC alike, so the result does not
    // depend on how long the loop takes.
    const uint32_t at = now();
    credential t = tgt();
    k4kdc::kdc_switches sw;
    sw.reply_instance = "elsewhere";
    for (int granting = 0; granting < 2; granting++) {
        bytes req = granting ? granting_request(t, "alice", "TEST.REALM", "quendel", "server", at) : initial();
        bytes reply;
        ASSERT_EQ(ask(req, &reply, sw, at), 0) << "granting " << granting;
        credential c;
        ASSERT_EQ(open_kdc_answer(reply, granting ? t.session : alice, &c), 0);
        EXPECT_EQ(c.sinstance, "elsewhere");
        peers::ticket_body body{};
        ASSERT_EQ(peers::open_ticket(c.ticket.data(), c.ticket.size(), granting ? key_of(SERVICE_KEY) : key_of(TGS_KEY),
                                     &body),
                  0);
        EXPECT_EQ(body.sinstance, granting ? "server" : "TEST.REALM");
    }
}

// The shift moves the reply's KDC time alone: the ticket is issued at the
// KDC's clock and the request is judged by it, so an authenticator of the
// real time passes while the reply claims a time far from it.
TEST_F(kdc_fixture, ReplyTimeShiftMovesOnlyTheSealedKdcTime)
{
    const uint32_t at = now();
    credential t = tgt();
    // 301 is one second past the skew limit, in each direction, so a KDC that judged requests by
    // the shifted time would refuse the granting ones.
    for (long long shift : {301LL, -301LL, 100000LL}) {
        k4kdc::kdc_switches sw;
        sw.reply_time_shift = shift;
        for (int granting = 0; granting < 2; granting++) {
            bytes req = granting ? granting_request(t, "alice", "TEST.REALM", "quendel", "server", at) : initial();
            const key_block &seal = granting ? t.session : alice;
            const key_block &opener = granting ? key_of(SERVICE_KEY) : key_of(TGS_KEY);
            bytes reply;
            ASSERT_EQ(ask(req, &reply, sw, at), 0) << shift << " granting " << granting;
            credential c;
            uint32_t kdc_time = 0;
            ASSERT_EQ(open_kdc_answer(reply, seal, &c, &kdc_time), 0);
            // at + shift is worked out as long long, so a negative shift subtracts as it should
            // before the result is cut back to 32 bits.
            EXPECT_EQ(kdc_time, static_cast<uint32_t>(at + shift)) << shift;
            peers::ticket_body body{};
            ASSERT_EQ(peers::open_ticket(c.ticket.data(), c.ticket.size(), opener, &body), 0);
            EXPECT_EQ(body.issue, at) << shift << " granting " << granting;
        }
    }
    // Combined with a shifted clock, the two add up in the reply; the
    // authenticator must then match the shifted clock, not the reply's time.
    k4kdc::kdc_switches both;
    both.reply_time_shift = 301;
    bytes reply;
    bytes late = granting_request(t, "alice", "TEST.REALM", "quendel", "server", at + 1000);
    ASSERT_EQ(ask(late, &reply, both, at + 1000), 0);
    credential c;
    uint32_t kdc_time = 0;
    ASSERT_EQ(open_kdc_answer(reply, t.session, &c, &kdc_time), 0);
    // 1000 from the KDC's clock and 301 from the switch. An authenticator made for at + 1301 is
    // thus 301 seconds ahead of the clock that judges it and gets 37, though it agrees with the
    // reply's time.
    EXPECT_EQ(kdc_time, at + 1301);
    EXPECT_EQ(ask(granting_request(t, "alice", "TEST.REALM", "quendel", "server", at + 1301), &reply, both, at + 1000),
              37);
}

TEST_F(kdc_fixture, ShapingSwitchesCutPadAndOverstateTheReply)
{
    bytes normal;
    ASSERT_EQ(ask(initial(), &normal), 0);

    k4kdc::kdc_switches cut;
    // 30 bytes reach just to the end of the key version, so the length word and the whole cipher
    // part are gone.
    cut.truncate = 30;
    bytes reply;
    ask(initial(), &reply, cut);
    EXPECT_EQ(reply.size(), 30u);

    k4kdc::kdc_switches big;
    big.oversize = true;
    ask(initial(), &reply, big);
    EXPECT_EQ(reply.size(), k4kdc::KDC_OVERSIZE);
    EXPECT_GT(reply.size(), 1250u);
    credential c;
    EXPECT_EQ(open_kdc_answer(reply, alice, &c), 0);  // the padding follows a whole reply

    k4kdc::kdc_switches over;
    over.cipher_overrun = true;
    ask(initial(), &reply, over);
    // Only the length field is altered and no bytes are added, so the size stays that of a normal
    // reply and the parser has to notice the overrun by itself.
    EXPECT_EQ(reply.size(), normal.size());
    peers::kdc_reply r{};
    EXPECT_NE(peers::parse_kdc_reply(reply.data(), reply.size(), &r), 0);
    // The field says 8 more than the bytes that follow it.
    // Version, type, "alice", "", "TEST.REALM" (20 bytes), time, count, expiry, kvno (10).
    std::size_t at = 30;
    int little = reply[1] & 1;
    std::size_t field = little ? reply[at] | reply[at + 1] << 8 : reply[at] << 8 | reply[at + 1];
    // Taking at and the field's own 2 bytes from the size leaves the bytes that really follow, and
    // the field must claim 8 more.
    EXPECT_EQ(field, reply.size() - at - 2 + 8);
}

}  // namespace

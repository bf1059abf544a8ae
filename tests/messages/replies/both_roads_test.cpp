// One table of KDC replies read on both roads that take a KDC's reply: the
// library's get_ad_tkt, asking for quendel.host@R with the ticket-granting
// ticket of the store, and tktmgr login joe@R, run in-process with the
// password on standard input. Both send through the real send_to_kdc to a
// stand-in KDC that answers with the row's reply, bent from the reply a
// KDC would send that road. Each row says what each road makes of it: the
// library's status and whether it saved the ticket, tktmgr's message; where
// they differ, the roads' rules do (the head's names, a ragged or empty
// cipher part, an empty ticket). Neither road may change the store when it
// refuses, nor leave its lock taken.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kerberos/getadtkt.h"
#include "kerberos/string_to_key.h"
#include "kerberos/tkt_lifecycle.h"
#include "messages/fixture.h"
#include "messages/stand_in_kdc.h"
#include "support/mem_source.h"
#include "tools/tktmgr/login.h"

using msgs::bytes;
using msgs::kdc_reply;

namespace {

constexpr char password[] = "joe's password";

// The key tktmgr login makes of the password, which the KDC seals in.
msgs::key8 password_key()
{
    k4::key_block k{};
    if (!k4::des_string_to_key(reinterpret_cast<const unsigned char *>(password), sizeof password - 1, &k))
        std::abort();
    msgs::key8 key;
    std::memcpy(key.data(), k.data(), key.size());
    return key;
}

// What the KDC sends each road when all is well: get_ad_tkt's is the
// fixture's own; login's grants krbtgt.R@R, sealed in the password's key.
kdc_reply service_reply() { return kdc_reply{}; }

kdc_reply initial_reply()
{
    kdc_reply r;
    r.s_name = "krbtgt";
    r.s_inst = "R";
    r.s_realm = "R";
    r.seal = password_key();
    return r;
}

int other_order() { return 1 - k4::host_byte_order(); }

// A good reply whose deciphered fields end on a block edge, followed by one
// block of zero bytes, with `delta` added to the cipher length.
bytes filler_block(kdc_reply r, int delta)
{
    r.ticket.resize(r.ticket.size() + (8 - r.plain().size() % 8) % 8, 0x5a);
    bytes part = r.plain();
    part.resize(part.size() + 8, 0);
    r.clen_delta = delta;
    return r.around(part);
}

// An error reply whose head names a client of `name`.
bytes error_reply_for(const std::string &name, uint32_t code)
{
    msgs::writer w(k4::host_byte_order());
    w.u8(4).u8(static_cast<unsigned>(k4::K4_MSG_ERROR_REPLY | k4::host_byte_order()));
    w.text(name).text("").text("R").u32(0).u32(code).text("some text");
    return w.b;
}

struct reply_case {
    const char *name;  // of the test
    // The reply, from the good one of the road asking.
    std::function<bytes(kdc_reply)> make;
    int library;        // get_ad_tkt's status
    bool saved;         // get_ad_tkt saved the ticket
    std::string login;  // tktmgr login's message after "tktmgr: login failed: "; empty: it succeeds
};

void PrintTo(const reply_case &c, std::ostream *os) { *os << c.name; }

// A row whose reply is the road's good one, bent by f.
std::function<bytes(kdc_reply)> bent(std::function<void(kdc_reply &)> f)
{
    return [f](kdc_reply r) {
        f(r);
        return r.build();
    };
}

// A row whose reply is the same for both roads.
std::function<bytes(kdc_reply)> fixed(std::function<bytes()> f)
{
    return [f](kdc_reply) { return f(); };
}

const std::string malformed = "the KDC's reply is malformed";
const std::string unknown_joe =
    "the KDC of R knows no principal joe@R (Principal unknown (kerberos)); check the name, or have it added to "
    "the KDC's database";

const reply_case cases[] = {
    {"Good", bent([](kdc_reply &) {}), 0, true, ""},
    {"OtherOrder", bent([](kdc_reply &r) { r.order = other_order(); }), 0, true, ""},
    {"Clock300Ahead", bent([](kdc_reply &r) { r.kdc_time += 300; }), 0, true, ""},
    {"Clock300Behind", bent([](kdc_reply &r) { r.kdc_time -= 300; }), 0, true, ""},
    {"BytesAfterTheReply",
     [](kdc_reply r) {
         bytes b = r.build();
         b.resize(b.size() + 100, 0);
         return b;
     },
     0, true, ""},
    {"Clock301Ahead", bent([](kdc_reply &r) { r.kdc_time += 301; }), 37, false,
     "the KDC's clock is 301 seconds away from ours (at most 300 allowed)"},
    {"Clock301BehindOtherOrder", bent([](kdc_reply &r) {
         r.kdc_time -= 301;
         r.order = other_order();
     }),
     37, false, "the KDC's clock is 301 seconds away from ours (at most 300 allowed)"},
    {"Clock65536Off", bent([](kdc_reply &r) { r.kdc_time += 65536; }), 37, false,
     "the KDC's clock is 65536 seconds away from ours (at most 300 allowed)"},

    {"Error8", fixed([] { return msgs::error_reply(8); }), 8, false, unknown_joe},
    {"Error8OtherOrder", fixed([] { return msgs::error_reply(8, other_order()); }), 8, false, unknown_joe},
    {"Error1", fixed([] { return msgs::error_reply(1); }), 1, false, "Principal expired (kerberos)"},
    {"Error70000", fixed([] { return msgs::error_reply(70000, other_order()); }), 70000, false, "Unknown error 70000"},
    // get_ad_tkt passes the code up, and its caller finds no ticket.
    {"Error0", fixed([] { return msgs::error_reply(0); }), 0, false, "the KDC refused without a reason (error code 0)"},
    {"ErrorCutInsideItsCode", fixed([] {
         bytes b = msgs::error_reply(8);
         b.resize(2 + 4 + 1 + 2 + 4 + 2);
         return b;
     }),
     63, false, "the KDC's error reply is malformed"},
    // The service-ticket request does not examine the head's names.
    {"ErrorForAClientOf40Characters", fixed([] { return error_reply_for(std::string(40, 'j'), 8); }), 8, false,
     "the KDC's error reply is malformed"},

    {"Version3", bent([](kdc_reply &r) { r.version = 3; }), 63, false, malformed + " (version 3)"},
    {"Version0", bent([](kdc_reply &r) { r.version = 0; }), 63, false, malformed + " (version 0)"},
    {"Type6", bent([](kdc_reply &r) { r.type = 6; }), 63, false, malformed + " (message type 6)"},
    {"Type6OtherOrder", bent([](kdc_reply &r) {
         r.type = 6;
         r.order = other_order();
     }),
     63, false, malformed + " (message type 6)"},
    {"OneByte", fixed([] { return bytes{4}; }), 63, false, malformed},
    {"TextsWithoutAnEnd", fixed([] { return bytes{4, 4, 'a', 0, 'b', 0, 'c', 'c'}; }), 63, false, malformed},
    {"CutInsideTheFixedFields",
     [](kdc_reply r) {
         bytes b = r.build();
         b.resize(2 + 4 + 1 + 2 + 6);
         return b;
     },
     63, false, malformed},
    {"CutInsideTheCipherPart",
     [](kdc_reply r) {
         bytes b = r.build();
         b.resize(b.size() - 5);
         return b;
     },
     63, false, malformed},
    {"CipherLength1PastTheDatagram", bent([](kdc_reply &r) { r.clen_delta = 1; }), 63, false, malformed},
    {"CipherLength8PastTheDatagram", bent([](kdc_reply &r) { r.clen_delta = 8; }), 63, false, malformed},
    {"CipherLengthNear65535", bent([](kdc_reply &r) { r.clen_delta = 65000; }), 63, false, malformed},

    // The ragged lengths: the library deciphers the blocks that cover the
    // length, the last one filled with zero bytes; tktmgr refuses them.
    {"RaggedLengthEndingInFiller", [](kdc_reply r) { return filler_block(r, -3); }, 0, true, malformed},
    {"RaggedLengthCuttingTheLastBlock", bent([](kdc_reply &r) { r.clen_delta = -1; }), 37, false, malformed},
    {"EmptyCipherPart", [](kdc_reply r) { return r.around({}); }, 70, false, malformed},

    // The client's names in the head: tktmgr's to check.
    {"HeadNamesAnotherClient", bent([](kdc_reply &r) { r.cname = "bob"; }), 0, true,
     "the KDC answered for another principal, bob@R"},
    {"HeadNamesAnotherInstance", bent([](kdc_reply &r) { r.cinst = "admin"; }), 0, true,
     "the KDC answered for another principal, joe.admin@R"},
    {"HeadNamesAnotherRealm", bent([](kdc_reply &r) { r.crealm = "S"; }), 0, true,
     "the KDC answered for another principal, joe@S"},
    {"HeadNameOf40Characters", bent([](kdc_reply &r) { r.cname = std::string(40, 'j'); }), 0, true, malformed},

    // Behind the cipher.
    {"SealedInAnotherKey", bent([](kdc_reply &r) { r.seal = msgs::other_key; }), 70, false, "password incorrect"},
    {"AnotherService", bent([](kdc_reply &r) { r.s_name = "other"; }), 70, false, "password incorrect"},
    {"ServiceNameOf40Characters", bent([](kdc_reply &r) { r.s_name = std::string(40, 'q'); }), 70, false,
     "password incorrect"},
    {"AnotherInstance", bent([](kdc_reply &r) { r.s_inst += "X"; }), 70, false,
     "the KDC granted krbtgt.RX@R, not krbtgt.R@R"},
    {"AnotherRealm", bent([](kdc_reply &r) { r.s_realm = "S"; }), 70, false,
     "the KDC granted krbtgt.R@S, not krbtgt.R@R"},
    {"TicketRunsPastTheDecipheredBytes",
     [](kdc_reply r) {
         bytes p = r.plain();
         p.resize(p.size() - 4 - r.ticket.size() + 3);  // three bytes of the ticket
         return r.around(p);
     },
     70, false, "password incorrect"},
    {"KdcTimeRunsPastTheDecipheredBytes",
     [](kdc_reply r) {
         r.ticket.resize(r.ticket.size() + (8 - r.plain().size() % 8) % 8 + 4, 0x5a);  // ends on a block edge
         bytes p = r.plain();
         p.resize(p.size() - 4);
         return r.around(p);
     },
     70, false, "password incorrect"},
    // The service-ticket request hands it to the store, which refuses it.
    {"EmptyTicket", bent([](kdc_reply &r) { r.ticket.clear(); }), 255, false, "the KDC's reply holds no ticket"},
};

// get_ad_tkt for quendel.host@R, the store holding krbtgt.R@R.
class LibraryRoad : public ::testing::TestWithParam<reply_case> {
protected:
    msgs::clock_guard clock;
    void SetUp() override { msgs::use_one_kdc_realm(); }
};

TEST_P(LibraryRoad, ReadsTheReply)
{
    const reply_case &c = GetParam();
    bytes reply = c.make(service_reply());
    msgs::stand_in_kdc kdc(reply.data(), reply.size(), msgs::kdc_address(false));
    msgs::one_cred_area area("krbtgt", "R", "R", msgs::tgt_key.data());
    std::vector<unsigned char> before = area.mem;
    uint16_t eof = area.eof();

    EXPECT_EQ(k4::get_ad_tkt("quendel", "host", "R", 96), c.library);
    EXPECT_EQ(kdc.sent(), 1);
    EXPECT_EQ(area.sema(), 0) << "the store's lock";
    if (c.saved) {
        EXPECT_GT(area.eof(), eof) << "the ticket saved";
    } else {
        EXPECT_EQ(area.mem, before) << "nothing saved";
    }
    EXPECT_TRUE(msgs::all_zero(&k4::getadtkt_cip_st(), sizeof(k4::KTEXT_ST))) << "the deciphered part is wiped";
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryRoad, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<reply_case> &i) { return std::string(i.param.name); });

// tktmgr login joe@R in-process: the password on standard input, the
// ticket area in memory, holding mary's tickets to begin with.
class LoginArea : public ::testing::Test {
protected:
    msgs::clock_guard clock;
    alignas(8) unsigned char area[2048]{};
    std::vector<unsigned char> before;
    int saved_stdin = -1;

    void SetUp() override
    {
        msgs::use_one_kdc_realm();
        setenv("KERBEROS_TICKETS", "4711", 1);
        k4::tkt_format(area, sizeof area);
        k4test::mem_source source(area, sizeof area);
        k4::KTEXT_ST t{};
        t.length = 40;
        ASSERT_EQ(k4::tf_replace("mary", "", "krbtgt", "S", "S", msgs::tgt_key.data(), 96, 1, &t, msgs::clock_now), 0);
        before.assign(area, area + sizeof area);

        char path[] = "/tmp/k4-roads-password-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        unlink(path);
        std::string line = std::string(password) + "\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        saved_stdin = dup(0);
        dup2(fd, 0);
        close(fd);
    }
    void TearDown() override
    {
        dup2(saved_stdin, 0);
        close(saved_stdin);
        unsetenv("KERBEROS_TICKETS");
    }

    struct run {
        int status;
        std::string out, err;
    };
    run login(const bytes &reply, std::vector<std::string> args = {})
    {
        msgs::stand_in_kdc kdc(reply.data(), reply.size(), msgs::kdc_address(false));
        k4test::mem_source source(area, sizeof area);
        args.insert(args.begin(), "login");
        args.push_back("joe@R");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        run r{};
        auto call = [&] { r.status = tktmgr::cmd_login(static_cast<int>(args.size()), argv.data()); };
        r.out = msgs::capture_fd(1, [&] { r.err = msgs::capture_fd(2, call); });
        EXPECT_EQ(kdc.sent(), 1);
        EXPECT_EQ(k4::datagram_stand_in_open(), 0);
        return r;
    }
};

class LoginRoad : public LoginArea, public ::testing::WithParamInterface<reply_case> {};

TEST_P(LoginRoad, ReadsTheReply)
{
    const reply_case &c = GetParam();
    run r = login(c.make(initial_reply()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(area[6] | area[7], 0) << "the area's lock";
    if (c.login.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        k4test::mem_source source(area, sizeof area);
        k4::CREDENTIALS cred{};
        ASSERT_EQ(k4::krb_get_cred("krbtgt", "R", "R", &cred), 0);
        EXPECT_EQ(std::memcmp(cred.session, msgs::new_key.data(), 8), 0);
        EXPECT_EQ(cred.issue_date, msgs::clock_now) << "our clock, not the KDC's";
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tktmgr: login failed: " + c.login + "\n");
        EXPECT_EQ(std::vector<unsigned char>(area, area + sizeof area), before) << "the area as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoginRoad, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<reply_case> &i) { return std::string(i.param.name); });

// The reader writes the service-ticket request's traces on that road alone:
// tktmgr login --debug shows the exchange, not them.
TEST(ReplyTraces, OnlyTheLibraryRoadWritesThem)
{
    msgs::traces_on traces;
    const std::string clen = "Clen is ", decryption = "About to do decryption ...";
    {
        msgs::clock_guard clock;
        msgs::use_one_kdc_realm();
        bytes reply = service_reply().build();
        msgs::stand_in_kdc kdc(reply.data(), reply.size(), msgs::kdc_address(false));
        msgs::one_cred_area area("krbtgt", "R", "R", msgs::tgt_key.data());
        int rc = -1;
        std::string out = msgs::capture_fd(1, [&] { rc = k4::get_ad_tkt("quendel", "host", "R", 96); });
        EXPECT_EQ(rc, 0);
        std::string want = clen + std::to_string((service_reply().plain().size() + 7) / 8 * 8) + "\n" + decryption;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), want.size())), want) << out;
    }
}

TEST_F(LoginArea, DebugWritesNoneOfTheLibrarysReplyTraces)
{
    run r = login(initial_reply().build(), {"--debug"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Received it\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Clen is"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("About to do decryption"), std::string::npos) << r.out;
}

}  // namespace

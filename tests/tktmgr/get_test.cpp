// tktmgr get against a running k4kdc on loopback: a service ticket fetched
// with the login's ticket-granting ticket, saved where the client finds it
// and its key version printed; each way it cannot be had said with its
// remedy, the area left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "stored_login.h"
#include "support/harness.h"

using k4test::run_result;

namespace {

constexpr const char *realm = "TEST.REALM";
constexpr const char *alice_password = "alice's secret";

// A realm with alice, a quendel server (quendel.server, key version 1) and
// a service rcmd.host of key version 7, its KDC started; an area.
struct get_site {
    k4test::site site;
    k4test::server_host *server = nullptr;
    std::unique_ptr<k4test::ticket_area> area;

    explicit get_site(std::size_t area_size = 4096)
    {
        site.add_realm(realm);
        site.add_user("alice", "", realm, alice_password);
        site.add_service("rcmd", "host", realm, 7);
        server = &site.add_server("SERVER.TEST.LOCAL", realm);
        site.start_kdcs();
        area = std::make_unique<k4test::ticket_area>(site.env(), area_size);
    }
    run_result get(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{"get"};
        argv.insert(argv.end(), args.begin(), args.end());
        return k4test::run_program("tktmgr", argv, site.env(*area));
    }
    // The ticket-granting requests the KDC has logged. It logs one once its
    // answer is sent, so the program that got it may be done first: with
    // `at_least`, the count is waited for (a bound only to catch a hang).
    int tgs_answers(int at_least = 0)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::string log = site.kdcs().front().process->stderr_text();
            int n = 0;
            for (std::size_t at = log.find("ticket-granting"); at != std::string::npos;
                 at = log.find("ticket-granting", at + 1))
                n++;
            if (n >= at_least || std::chrono::steady_clock::now() > give_up)
                return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

}  // namespace

// The ticket is the one the client would have fetched: the client then
// runs on it without asking the KDC.
TEST(Get, FetchesTheTicketTheClientThenUses)
{
    get_site s;
    ASSERT_TRUE(s.site.start_server(*s.server));
    ASSERT_EQ(s.area->login("alice", alice_password).status, 0);

    run_result r = s.get({"quendel.server"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "quendel.server@TEST.REALM: kvno 1\n");
    EXPECT_EQ(r.err, "");
    run_result l = s.area->list();
    EXPECT_NE(l.out.find("\nquendel.server@TEST.REALM issued "), std::string::npos) << l.out;

    int answers = s.tgs_answers(1);
    EXPECT_EQ(answers, 1);
    run_result c = k4test::run_program("quendel-client", {"server", "42"}, s.site.env(*s.area));
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_NE(c.out.find("Hello alice@TEST.REALM, you are authenticated."), std::string::npos) << c.out;
    EXPECT_EQ(s.tgs_answers(), answers) << "the client must find get's ticket in the area";
}

// The key version printed is the KDC's for that service; the realm may be
// named, and a second get fetches afresh (as a key rollover wants).
TEST(Get, PrintsTheServicesKeyVersion)
{
    get_site s;
    ASSERT_EQ(s.area->login("alice", alice_password).status, 0);
    for (const char *given : {"rcmd.host", "rcmd.host@TEST.REALM"}) {
        run_result r = s.get({given});
        EXPECT_EQ(r.status, 0) << given << ": " << r.err;
        EXPECT_EQ(r.out, "rcmd.host@TEST.REALM: kvno 7\n") << given;
    }
    EXPECT_EQ(s.tgs_answers(2), 2);
    run_result d = s.get({"-d", "rcmd.host"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("rcmd.host@TEST.REALM: kvno 7\n"), std::string::npos) << d.out;
    EXPECT_GT(d.out.size(), std::string("rcmd.host@TEST.REALM: kvno 7\n").size()) << "-d shows the traces";
}

// Each refusal names what is wrong and what to run; nothing is written.
struct get_refusal {
    const char *name;
    // What the area holds: nothing, alice's login, or a hand-made one.
    enum { empty, login, expired_tgt, no_tgt } area;
    std::vector<std::string> args;
    int status;
    std::string err;  // "*" stands for the area's key, {conf} for the realm file
};

void PrintTo(const get_refusal &c, std::ostream *os) { *os << c.name; }

class GetRefusal : public ::testing::TestWithParam<get_refusal> {};

TEST_P(GetRefusal, SaysWhatToDoAndLeavesTheAreaAsItWas)
{
    const get_refusal &c = GetParam();
    get_site s;
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (c.area == get_refusal::login)
        ASSERT_EQ(s.area->login("alice", alice_password).status, 0);
    else if (c.area == get_refusal::expired_tgt)
        login_test::store_login(*s.area, realm, "krbtgt", realm, now - 2 * 3600, 12);  // an hour, two hours ago
    else if (c.area == get_refusal::no_tgt)
        login_test::store_login(*s.area, realm, "rcmd", "host", now, 96);
    std::vector<unsigned char> before = s.area->bytes();
    s.area->detach();
    run_result r = s.get(c.args);
    EXPECT_EQ(r.status, c.status);
    std::string err = c.err;
    if (std::size_t star = err.find('*'); star != std::string::npos)
        err.replace(star, 1, s.area->env_value());
    if (std::size_t conf = err.find("{conf}"); conf != std::string::npos)
        err.replace(conf, 6, s.site.conf_path());
    if (c.status == 2)
        EXPECT_EQ(r.err.rfind(err, 0), 0u) << r.err;
    else
        EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.area->bytes(), before);
    EXPECT_EQ(s.tgs_answers(), 0);
}

const get_refusal get_refusals[] = {
    {"NoLoginYet",
     get_refusal::empty,
     {"rcmd.host"},
     1,
     "tktmgr: the ticket area with key * holds no tickets; log in with: tktmgr login\n"},
    {"ExpiredTicketGrantingTicket",
     get_refusal::expired_tgt,
     {"rcmd.host"},
     1,
     "tktmgr: the ticket-granting ticket of TEST.REALM in the ticket area with key * has expired; log in again "
     "with: tktmgr login\n"},
    {"NoTicketGrantingTicket",
     get_refusal::no_tgt,
     {"rcmd.host"},
     1,
     "tktmgr: the ticket area with key * holds no ticket-granting ticket of TEST.REALM; log in with: tktmgr "
     "login\n"},
    {"LowerCaseRealm",
     get_refusal::login,
     {"rcmd.host@test.realm"},
     1,
     "tktmgr: get failed: the configuration file {conf} (KRB_CONF) names no KDC for the realm test.realm, but does "
     "for TEST.REALM: realm names are case-sensitive; give the realm as TEST.REALM\n"},
    {"BadService",
     get_refusal::login,
     {"rcmd@"},
     1,
     "tktmgr: get: bad principal \"rcmd@\" (NAME[.INSTANCE][@REALM], at most 38 characters each)\n"},
    {"NoService",
     get_refusal::login,
     {},
     2,
     "tktmgr: get wants the service to fetch a ticket for, SERVICE[.INSTANCE][@REALM]\nusage: "},
    {"TwoServices",
     get_refusal::login,
     {"rcmd.host", "quendel.server"},
     2,
     "tktmgr: get takes one service, not \"rcmd.host\" and \"quendel.server\"\nusage: "},
    {"UnknownOption", get_refusal::login, {"-l", "10h", "rcmd.host"}, 2, "tktmgr: get: unknown option -l\nusage: "},
};

INSTANTIATE_TEST_SUITE_P(Rows, GetRefusal, ::testing::ValuesIn(get_refusals),
                         [](const ::testing::TestParamInfo<get_refusal> &i) { return std::string(i.param.name); });

// The KDC's own refusal, as login words it; the area keeps what it held.
TEST(Get, UnknownServiceIsTheKdcsRefusal)
{
    get_site s;
    ASSERT_EQ(s.area->login("alice", alice_password).status, 0);
    std::vector<unsigned char> before = s.area->bytes();
    s.area->detach();
    run_result r = s.get({"nosuch.thing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tktmgr: get failed: the KDC of TEST.REALM knows no principal nosuch.thing@TEST.REALM (Principal "
              "unknown (kerberos)); check the name, or have it added to the KDC's database\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.area->bytes(), before);
}

// An area with room for the login but not for one more ticket: the remedy
// names a larger size and the login the new area needs.
TEST(Get, FullAreaNamesALargerOne)
{
    get_site s(200);
    ASSERT_EQ(s.area->login("alice", alice_password).status, 0);
    std::vector<unsigned char> before = s.area->bytes();
    s.area->detach();
    run_result r = s.get({"rcmd.host"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tktmgr: the ticket does not fit in the ticket area with key " + s.area->env_value() +
                         " (200 bytes); make a larger one with: tktmgr destroy; eval \"$(tktmgr create --size 4096)\"; "
                         "tktmgr login alice@TEST.REALM\n");
    EXPECT_EQ(s.area->bytes(), before);
}

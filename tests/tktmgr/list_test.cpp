// tktmgr list on real ticket areas: the principal with its realm, each
// ticket's issue and expiry time in local time or UTC, expired tickets
// marked, no key ever shown; and list -s, whose exit status alone says
// whether the area holds a valid ticket-granting ticket of its own realm.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "support/harness.h"

namespace {

// A ticket to put in the area. The session key is the same marker in every
// one, so that the test can look for it in the output.
struct stored {
    const char *service, *instance, *realm;
    int lifetime;
    int kvno;
    int ticket_length;
    int32_t issue_date;
};

constexpr const char *key_hex = "5e55105e55105e55";
constexpr k4::des_cblock session = {0x5e, 0x55, 0x10, 0x5e, 0x55, 0x10, 0x5e, 0x55};

// A fresh area (tktmgr create) holding the principal and the tickets, in
// this order; with no tickets it stays empty.
struct filled_area {
    k4test::ticket_area area{{}};

    filled_area(const char *pname, const char *pinst, const std::vector<stored> &tickets)
    {
        // Stored by a child, so that this process never attaches the area
        // and a test can leave nobody holding it.
        pid_t pid = fork();
        if (pid == 0) {
            setenv("KERBEROS_TICKETS", area.env_value().c_str(), 1);
            for (std::size_t i = 0; i < tickets.size(); ++i) {
                const stored &t = tickets[i];
                k4::KTEXT_ST ticket{};
                ticket.length = static_cast<int16_t>(t.ticket_length);
                int r = i == 0 ? k4::tf_replace(pname, pinst, t.service, t.instance, t.realm, session, t.lifetime,
                                                t.kvno, &ticket, t.issue_date)
                               : k4::save_credentials(t.service, t.instance, t.realm, session, t.lifetime, t.kvno,
                                                      &ticket, t.issue_date);
                if (r != 0)
                    _exit(1 + static_cast<int>(i));
            }
            _exit(0);
        }
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "storing ticket " << WEXITSTATUS(status) - 1;
    }

    k4test::run_result list(const std::vector<std::string> &args, const char *tz = "UTC0") const
    {
        std::vector<std::string> argv{"list"};
        argv.insert(argv.end(), args.begin(), args.end());
        return k4test::run_program("tktmgr", argv, {{"KERBEROS_TICKETS", area.env_value()}, {"TZ", tz}});
    }
};

int32_t now_minus(int seconds) { return static_cast<int32_t>(std::time(nullptr) - seconds); }

// 2037-01-02 03:04:05 UTC: a ticket issued then has not expired yet.
constexpr int32_t year_2037 = 2114478245;

}  // namespace

// --------------------------------------------------------- the list itself

struct list_case {
    const char *name;
    const char *pname, *pinst;
    std::vector<stored> tickets;
    std::vector<std::string> args;
    const char *tz;
    std::string out;
};

void PrintTo(const list_case &c, std::ostream *os) { *os << c.name; }

class ListFormat : public ::testing::TestWithParam<list_case> {};

TEST_P(ListFormat, ShowsTimesAndNoKey)
{
    const list_case &c = GetParam();
    filled_area a(c.pname, c.pinst, c.tickets);
    k4test::run_result r = a.list(c.args, c.tz);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, a.area.heading() + c.out);
    EXPECT_EQ(r.out.find(key_hex), std::string::npos) << "no key is ever listed";
}

const list_case list_cases[] = {
    {"UtcWithInstanceAndExpiredTicket",
     "alice",
     "admin",
     {{"krbtgt", "EXAMPLE.ORG", "EXAMPLE.ORG", 96, 1, 56, year_2037}, {"quendel", "", "EXAMPLE.ORG", 12, 3, 12, 0}},
     {"--utc"},
     "EET-2",  // --utc wins over the zone
     "principal: alice.admin@EXAMPLE.ORG\n"
     "krbtgt.EXAMPLE.ORG@EXAMPLE.ORG issued 2037-01-02 03:04:05 UTC, expires 2037-01-02 11:04:05 UTC "
     "(lifetime 8h00m), kvno 1, ticket 56 bytes\n"
     "quendel@EXAMPLE.ORG issued 1970-01-01 00:00:00 UTC, expired 1970-01-01 01:00:00 UTC (lifetime 1h00m), "
     "kvno 3, ticket 12 bytes\n"},
    {"LocalTimeByDefault",
     "alice",
     "",
     {{"krbtgt", "TEST.REALM", "TEST.REALM", 96, 1, 56, year_2037}},
     {},
     "EET-2",
     "principal: alice@TEST.REALM\n"
     "krbtgt.TEST.REALM@TEST.REALM issued 2037-01-02 05:04:05 EET, expires 2037-01-02 13:04:05 EET "
     "(lifetime 8h00m), kvno 1, ticket 56 bytes\n"},
    // The longest lifetime a byte holds, the shortest, and one unit.
    {"LifetimeLimits",
     "bob",
     "",
     {{"krbtgt", "R", "R", 255, 200, 1, year_2037}, {"a", "", "R", 0, 0, 8, 0}, {"b", "", "R", 1, 0, 8, year_2037}},
     {"--utc"},
     "UTC0",
     "principal: bob@R\n"
     "krbtgt.R@R issued 2037-01-02 03:04:05 UTC, expires 2037-01-03 00:19:05 UTC (lifetime 21h15m), kvno 200, "
     "ticket 1 bytes\n"
     "a@R issued 1970-01-01 00:00:00 UTC, expired 1970-01-01 00:00:00 UTC (lifetime 0h00m), kvno 0, "
     "ticket 8 bytes\n"
     "b@R issued 2037-01-02 03:04:05 UTC, expires 2037-01-02 03:09:05 UTC (lifetime 0h05m), kvno 0, "
     "ticket 8 bytes\n"},
    // The area's realm is that of its first ticket, whatever the others say.
    {"RealmOfTheFirstTicket",
     "carol",
     "",
     {{"quendel", "server", "FIRST.REALM", 96, 2, 40, year_2037},
      {"krbtgt", "SECOND.REALM", "SECOND.REALM", 96, 1, 56, year_2037}},
     {"--utc"},
     "UTC0",
     "principal: carol@FIRST.REALM\n"
     "quendel.server@FIRST.REALM issued 2037-01-02 03:04:05 UTC, expires 2037-01-02 11:04:05 UTC "
     "(lifetime 8h00m), kvno 2, ticket 40 bytes\n"
     "krbtgt.SECOND.REALM@SECOND.REALM issued 2037-01-02 03:04:05 UTC, expires 2037-01-02 11:04:05 UTC "
     "(lifetime 8h00m), kvno 1, ticket 56 bytes\n"},
};

INSTANTIATE_TEST_SUITE_P(Areas, ListFormat, ::testing::ValuesIn(list_cases),
                         [](const ::testing::TestParamInfo<list_case> &i) { return std::string(i.param.name); });

// A ticket's last second is not its own: in the very second it expires,
// list marks it expired and list -s finds no valid login. The area is made
// and listed within one second of the clock; when the clock turns meanwhile
// the round is tried again.
TEST(ListExpiry, TheSecondATicketExpiresIsPastIt)
{
    using namespace std::chrono;
    bool tried = false;
    for (int round = 0; round < 10 && !tried; ++round) {
        // Well into a second: time(2), which tktmgr reads, may lag the
        // precise clock by a tick just after it turns.
        auto now = system_clock::now();
        auto into = now - floor<seconds>(now);
        if (into > milliseconds(50))
            std::this_thread::sleep_for(seconds(1) - into + milliseconds(50));
        const long long second = k4test::wall_seconds();
        filled_area a("alice", "", {{"krbtgt", "R", "R", 1, 1, 56, static_cast<int32_t>(second - 300)}});
        k4test::run_result shown = a.list({});
        k4test::run_result silent = a.list({"-s"});
        if (k4test::wall_seconds() != second)
            continue;
        tried = true;
        EXPECT_NE(shown.out.find(", expired "), std::string::npos) << shown.out;
        EXPECT_EQ(silent.status, 1) << "a ticket-granting ticket in its expiry second is no login";
    }
    EXPECT_TRUE(tried) << "the clock turned in every round";
}

// -------------------------------------------------------------- list -s

struct silent_case {
    const char *name;
    std::vector<stored> tickets;  // none: the area stays empty
    int status;
};

void PrintTo(const silent_case &c, std::ostream *os) { *os << c.name; }

class ListSilent : public ::testing::TestWithParam<silent_case> {};

TEST_P(ListSilent, SaysItByTheStatusAlone)
{
    const silent_case &c = GetParam();
    filled_area a("alice", "", c.tickets);
    for (const char *option : {"-s", "--silent"}) {
        k4test::run_result r = a.list({option});
        EXPECT_EQ(r.status, c.status) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.err, "") << option;
    }
}

const silent_case silent_cases[] = {
    {"ValidTicketGrantingTicket", {{"krbtgt", "R", "R", 96, 1, 56, now_minus(60)}}, 0},
    {"ExpiredTicketGrantingTicket", {{"krbtgt", "R", "R", 12, 1, 56, now_minus(3601)}}, 1},
    {"ExpiresThisSecond", {{"krbtgt", "R", "R", 1, 1, 56, now_minus(300)}}, 1},
    {"ValidAfterAServiceTicket",
     {{"quendel", "server", "R", 96, 1, 40, now_minus(60)}, {"krbtgt", "R", "R", 96, 1, 56, now_minus(60)}},
     0},
    {"OnlyAServiceTicket", {{"quendel", "server", "R", 96, 1, 40, now_minus(60)}}, 1},
    {"OnlyACrossRealmTicket", {{"krbtgt", "OTHER", "R", 96, 1, 56, now_minus(60)}}, 1},
    {"TicketGrantingTicketOfAnotherRealm",
     {{"quendel", "server", "R", 96, 1, 40, now_minus(60)}, {"krbtgt", "OTHER", "OTHER", 96, 1, 56, now_minus(60)}},
     1},
    {"EmptyArea", {}, 1},
};

INSTANTIATE_TEST_SUITE_P(Areas, ListSilent, ::testing::ValuesIn(silent_cases),
                         [](const ::testing::TestParamInfo<silent_case> &i) { return std::string(i.param.name); });

TEST(ListSilent, NoAreaOrADamagedOneIsAFailureWithoutAWord)
{
    for (const k4test::env_list &env : std::vector<k4test::env_list>{{}, {{"KERBEROS_TICKETS", "0"}}}) {
        k4test::run_result r = k4test::run_program("tktmgr", {"list", "-s"}, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out + r.err, "");
    }
    std::unique_ptr<k4test::ticket_area> raw = k4test::ticket_area::make_raw(4096);  // all zero: damaged
    k4test::run_result r = raw->tktmgr({"list", "-s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out + r.err, "");
}

// A writer's lock left by a program that died is cleared, silently too.
TEST(ListSilent, ClearsAStaleLockWithoutAWord)
{
    filled_area a("alice", "", {{"krbtgt", "R", "R", 96, 1, 56, now_minus(60)}});
    a.area.write_header(a.area.buf_size(), a.area.eof_ptr(), -1);  // a writer's
    a.area.detach();                                               // nobody holds the area now: the word is stale
    k4test::run_result r = a.list({"-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(a.area.sema(), 0);
}

TEST(ListSilent, AWrongCommandLineStillSaysSo)
{
    filled_area a("alice", "", {{"krbtgt", "R", "R", 96, 1, 56, now_minus(60)}});
    k4test::run_result r = a.list({"-s", "--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tktmgr: list: unknown option --bogus\nusage: tktmgr", 0), 0u) << r.err;
}

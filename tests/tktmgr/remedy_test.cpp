// Every remedy the ticket manager and the KDC print, run as it stands: the
// failure is made, the command that failed is run and its message read, the
// remedy it names is pasted into a fresh sh, dash and bash, and the command
// that failed must then succeed there, leaving no ticket area behind once
// the shell destroys the one in KERBEROS_TICKETS. tktmgr is reached through
// a stand-in on PATH that notes every area create makes, so that an area
// the remedy made but the next command could not find is seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "stored_login.h"
#include "support/harness.h"

using k4test::run_result;

namespace {

constexpr const char *realm = "TEST.REALM";
constexpr const char *alice_password = "alice's secret";
constexpr const char *user_password = "the user's secret";

// The user's own name, which `tktmgr login` takes without one.
std::string login_name()
{
    const ::passwd *pw = ::getpwuid(::getuid());
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

// A realm with alice, the user running the test, a service rcmd.host and
// its KDC; tktmgr on PATH as the noting stand-in; the environment a user's
// shell has, without a ticket area until a case gives one.
struct remedy_site {
    k4test::site site;
    k4test::temp_dir bin;
    std::string created_log = bin.file("created");
    std::unique_ptr<k4test::ticket_area> area;
    k4test::env_list env;

    remedy_site()
    {
        site.add_realm(realm);
        site.add_user("alice", "", realm, alice_password);
        if (std::string user = login_name(); !user.empty() && user != "alice")
            site.add_user(user, "", realm, user_password);
        site.add_service("rcmd", "host", realm, 7);
        site.start_kdcs();
        k4test::write_noting_tktmgr(bin, created_log);
        env = site.env();
        const char *path = std::getenv("PATH");
        env.emplace_back("PATH", bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }
    // An area made by tktmgr create, named in the environment.
    k4test::ticket_area &make_area(std::size_t size = 4096)
    {
        area = std::make_unique<k4test::ticket_area>(site.env(), size);
        name_area(area->env_value());
        return *area;
    }
    void name_area(const std::string &value) { env.emplace_back("KERBEROS_TICKETS", value); }
    // Every key a create through the stand-in printed.
    std::vector<uint32_t> created() const { return k4test::noted_keys(created_log); }
};

struct remedy_case {
    const char *name;
    std::function<void(remedy_site &)> make_failure;
    std::string command;  // what fails, and must work after the remedy: a shell line
    std::string input;    // its standard input, and the shell's
    std::string lead;     // the words of the message just before the remedy
    std::string remedy;   // what it must be ("*" the area's key), so a change is seen
    bool needs_user = false;
};

void PrintTo(const remedy_case &c, std::ostream *os) { *os << c.name; }

const std::string alice_login = "tktmgr login alice";
const std::string alice_typed = std::string(alice_password) + "\n";

const remedy_case remedy_cases[] = {
    {"NoVariable", [](remedy_site &) {}, alice_login, alice_typed, "make one with: ", "eval \"$(tktmgr create)\""},
    {"VariableNotAKey", [](remedy_site &s) { s.name_area("0"); }, alice_login, alice_typed,
     "make one with: ", "eval \"$(tktmgr create)\""},
    {"AreaDestroyed",
     [](remedy_site &s) {
         s.make_area();
         s.area->tktmgr({"destroy"});
     },
     alice_login, alice_typed, "make one with: ", "eval \"$(tktmgr create)\""},
    {"AreaDamaged",
     [](remedy_site &s) {
         s.area = k4test::ticket_area::make_raw(4096);
         s.name_area(s.area->env_value());
     },
     alice_login, alice_typed, "make a new one with: ", "tktmgr destroy; eval \"$(tktmgr create)\""},
    {"AreaOpenToOthers",
     [](remedy_site &s) { ASSERT_TRUE(s.make_area().set_owner(static_cast<uint32_t>(::geteuid()), 0644)); },
     alice_login, alice_typed, "(always mode 0600) with: ", "tktmgr destroy; eval \"$(tktmgr create)\""},
    // An area another user took over: the user's own is made instead.
    {"AreaOfAnotherUser",
     [](remedy_site &s) {
         std::vector<uint32_t> spare = k4test::spare_users(1);
         if (spare.empty())
             GTEST_SKIP() << "needs root, to hand the area to a user id that has no account";
         ASSERT_TRUE(s.make_area().set_owner(spare[0], 0600));
     },
     alice_login, alice_typed, "make your own with: ", "eval \"$(tktmgr create)\""},
    {"AreaTooSmall", [](remedy_site &s) { s.make_area(64); }, alice_login, alice_typed,
     "make a larger one with: ", "tktmgr destroy; eval \"$(tktmgr create --size 4096)\""},
    // An empty area: the login named is the user's own.
    {"ListOfAnEmptyArea", [](remedy_site &s) { s.make_area(); }, "tktmgr list", std::string(user_password) + "\n",
     "log in with: ", "tktmgr login", true},
    {"GetWithoutALogin", [](remedy_site &s) { s.make_area(); }, "tktmgr get rcmd.host",
     std::string(user_password) + "\n", "log in with: ", "tktmgr login", true},
    // A login that has run out: the login again is the area's own.
    {"GetAfterTheLoginExpired",
     [](remedy_site &s) {
         login_test::store_login(s.make_area(), realm, "krbtgt", realm, static_cast<int32_t>(std::time(nullptr)) - 7200,
                                 12);
     },
     "tktmgr get rcmd.host", alice_typed, "log in again with: ", "tktmgr login"},
    {"GetIntoAFullArea",
     [](remedy_site &s) {
         s.make_area(200);
         k4test::run_options o;
         o.input = alice_typed;
         ASSERT_EQ(k4test::run_program("tktmgr", {"login", "alice"}, s.env, o).status, 0);
     },
     "tktmgr get rcmd.host", alice_typed, "make a larger one with: ",
     "tktmgr destroy; eval \"$(tktmgr create --size 4096)\"; tktmgr login alice@TEST.REALM"},
    // A full area of the default size: the larger one is larger than that.
    {"GetIntoAFullDefaultArea",
     [](remedy_site &s) {
         s.make_area();
         k4test::run_options o;
         o.input = alice_typed;
         ASSERT_EQ(k4test::run_program("tktmgr", {"login", "alice"}, s.env, o).status, 0);
         int got = 0;
         while (got < 100 && k4test::run_program("tktmgr", {"get", "rcmd.host"}, s.env).status == 0)
             got++;
         ASSERT_LT(got, 100) << "the area never filled";
     },
     "tktmgr get rcmd.host", alice_typed, "make a larger one with: ",
     "tktmgr destroy; eval \"$(tktmgr create --size 8192)\"; tktmgr login alice@TEST.REALM"},
};

// The shells a remedy must work in, each started afresh.
const char *const shells[] = {"/bin/sh", "dash", "bash"};

class Remedy : public ::testing::TestWithParam<remedy_case> {};

TEST_P(Remedy, RunAsPrintedMakesTheCommandWork)
{
    const remedy_case &c = GetParam();
    if (c.needs_user && (login_name().empty() || login_name().size() > 38))
        GTEST_SKIP() << "the user database has no usable name for uid " << ::getuid();
    for (const char *shell : shells) {
        SCOPED_TRACE(shell);
        remedy_site s;
        c.make_failure(s);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
            return;
        k4test::run_options o;
        o.input = c.input;
        run_result failed = k4test::run_program("/bin/sh", {"-c", c.command}, s.env, o);
        ASSERT_NE(failed.status, 0) << c.command << " works already:\n" << failed.out;
        std::size_t at = failed.err.rfind(c.lead);
        ASSERT_NE(at, std::string::npos) << "no \"" << c.lead << "\" in: " << failed.err;
        std::string remedy = failed.err.substr(at + c.lead.size());
        remedy.erase(remedy.find('\n'));
        EXPECT_EQ(remedy, c.remedy);

        // The remedy as printed, then the command; then the shell cleans
        // up the area the remedy left it with, as a user would.
        std::string script = remedy + "\n" + c.command +
                             "\nstatus=$?\n"
                             "tktmgr destroy >/dev/null\n"
                             "exit $status\n";
        std::string where = shell[0] == '/' ? shell : "";
        if (where.empty()) {
            run_result found = k4test::run_program("/bin/sh", {"-c", std::string("command -v ") + shell});
            where = found.out.substr(0, found.out.find('\n'));
        }
        if (where.empty()) {
            ADD_FAILURE() << shell << " is not installed (scripts/common.sh lists it)";
            continue;
        }
        o.input = c.input + c.input;  // a login in the remedy, and one in the command
        run_result fixed = k4test::run_program(where, {"-c", script}, s.env, o);
        EXPECT_EQ(fixed.status, 0) << "after " << remedy << ":\n" << fixed.out << fixed.err;
        for (uint32_t key : s.created()) {
            EXPECT_FALSE(k4test::segment_exists(key)) << "the area " << key << " is left behind";
            k4test::segment_guard removed(key);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Remedy, ::testing::ValuesIn(remedy_cases),
                         [](const ::testing::TestParamInfo<remedy_case> &i) { return std::string(i.param.name); });

// k4kdc --derive-key on an empty standard input shows how to make a random
// key's text: that pipeline, fed to it, gives a key.
TEST(Remedy, DeriveKeysRandomTextGivesAKey)
{
    run_result empty = k4test::run_program("k4kdc", {"--derive-key"});
    ASSERT_EQ(empty.status, 1);
    const std::string lead = "hexadecimal text such as ";
    std::size_t at = empty.err.find(lead);
    ASSERT_NE(at, std::string::npos) << empty.err;
    std::string remedy = empty.err.substr(at + lead.size());
    remedy.erase(remedy.find('\n'));
    for (const char *shell : shells) {
        run_result r = k4test::run_program("/bin/sh", {"-c", std::string(shell) + " -c \"$1\" | \"$2\" --derive-key",
                                                       "sh", remedy, k4test::bin_path("k4kdc")});
        EXPECT_EQ(r.status, 0) << shell << ": " << remedy << "\n" << r.err;
        EXPECT_EQ(r.out.size(), 17u) << shell << ": sixteen hexadecimal digits and a line end: " << r.out;
    }
}

}  // namespace

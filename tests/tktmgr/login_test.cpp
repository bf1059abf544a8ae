// tktmgr login against a running k4kdc on loopback: the right and the wrong
// password, the forms of the principal, every way the KDC can misbehave on
// the initial exchange, a ticket area that is missing, locked or too small,
// and what the area holds afterwards, down to the session key inside the
// ticket. Failures must leave the area as it was, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kerberos/bytes.h"
#include "kerberos/krb.h"
#include "support/harness.h"

using k4test::run_result;

namespace {

constexpr const char *realm = "TEST.REALM";
constexpr const char *alice_password = "alice's secret";

// A site with one realm, the user alice and a KDC started with `kdc_args`.
struct login_site {
    k4test::site site;
    const k4test::principal *alice = nullptr;
    std::unique_ptr<k4test::ticket_area> area;

    explicit login_site(const std::vector<std::string> &kdc_args = {}, std::size_t area_size = 4096)
    {
        site.add_realm(realm);
        alice = &site.add_user("alice", "", realm, alice_password);
        site.start_kdcs(kdc_args);
        area = std::make_unique<k4test::ticket_area>(site.env(), area_size);
    }
    k4test::peer_process &kdc() { return *site.kdcs().front().process; }
};

// One credential record of the area, read with the project's bounded reader.
struct stored_credential {
    std::string service, instance, realm;
    std::array<unsigned char, 8> session{};
    int lifetime = 0, kvno = 0;
    std::vector<unsigned char> ticket;
    int32_t issue_date = 0;
};

struct stored_area {
    std::string pname, pinst;
    std::vector<stored_credential> creds;
    bool ok = false;
};

std::string text(k4::rd_cursor *r)
{
    char buf[k4::ANAME_SZ];
    k4::rd_text(r, buf, sizeof buf);
    return buf;
}

stored_area read_area(const std::vector<unsigned char> &bytes)
{
    stored_area a;
    if (bytes.size() < 8)
        return a;
    std::size_t eof = static_cast<std::size_t>(bytes[4] | bytes[5] << 8);
    k4::rd_cursor r = k4::rd_open(bytes.data(), std::min(eof, bytes.size()), 1);
    k4::rd_skip(&r, 8);
    a.pname = text(&r);
    a.pinst = text(&r);
    while (!r.failed && k4::rd_left(&r) > 0) {
        stored_credential c;
        c.service = text(&r);
        c.instance = text(&r);
        c.realm = text(&r);
        k4::rd_bytes(&r, c.session.data(), 8);
        c.lifetime = static_cast<int16_t>(k4::rd_u16(&r));
        c.kvno = static_cast<int16_t>(k4::rd_u16(&r));
        std::size_t len = k4::rd_u16(&r);
        c.ticket.resize(len);
        k4::rd_bytes(&r, c.ticket.data(), len);
        c.issue_date = static_cast<int32_t>(k4::rd_u32(&r));
        a.creds.push_back(c);
    }
    a.ok = !r.failed;
    return a;
}

// The inside of a ticket, opened with the service's key (project DES).
struct opened_ticket {
    std::string name, instance, realm, service, sinstance;
    std::array<unsigned char, 8> session{};
    int lifetime = 0;
    uint32_t issued = 0;
    bool ok = false;
};

opened_ticket open_ticket(const std::vector<unsigned char> &sealed, const k4test::des_key &key)
{
    opened_ticket t;
    if (sealed.empty() || sealed.size() % 8 != 0)
        return t;
    std::vector<unsigned char> clear(sealed);
    k4::des_key_schedule ks;
    if (k4::des_key_sched(key.data(), ks) != 0)
        return t;
    k4::des_pcbc_encrypt(sealed.data(), clear.data(), static_cast<int32_t>(sealed.size()), ks, key.data(), 0);
    k4::rd_cursor r = k4::rd_open(clear.data(), clear.size(), clear[0] & 1);
    k4::rd_u8(&r);  // flags
    t.name = text(&r);
    t.instance = text(&r);
    t.realm = text(&r);
    k4::rd_u32(&r);  // the client's address
    k4::rd_bytes(&r, t.session.data(), 8);
    t.lifetime = k4::rd_u8(&r);
    t.issued = k4::rd_u32(&r);
    t.service = text(&r);
    t.sinstance = text(&r);
    t.ok = !r.failed;
    return t;
}

bool contains(const std::vector<unsigned char> &hay, const std::string &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Checks what every run must not do: show the password.
void expect_no_password(const run_result &r, const std::string &password)
{
    if (password.empty())
        return;
    EXPECT_EQ(r.out.find(password), std::string::npos);
    EXPECT_EQ(r.err.find(password), std::string::npos);
}

}  // namespace

// ------------------------------------------------------------ right password

TEST(Login, RightPasswordStoresTheTicketGrantingTicket)
{
    login_site s;
    ASSERT_NE(s.area->key(), 0u);
    uint32_t before = static_cast<uint32_t>(k4test::wall_seconds());
    run_result r = s.area->login("alice", alice_password);
    uint32_t after = static_cast<uint32_t>(k4test::wall_seconds());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    std::vector<unsigned char> bytes = s.area->bytes();
    stored_area a = read_area(bytes);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(s.area->sema(), 0);
    EXPECT_EQ(a.pname, "alice");
    EXPECT_EQ(a.pinst, "");
    ASSERT_EQ(a.creds.size(), 1u);
    const stored_credential &c = a.creds[0];
    EXPECT_EQ(c.service, "krbtgt");
    EXPECT_EQ(c.instance, realm);
    EXPECT_EQ(c.realm, realm);
    EXPECT_EQ(c.lifetime, 96);
    EXPECT_EQ(c.kvno, 1);
    EXPECT_GE(static_cast<uint32_t>(c.issue_date), before);
    EXPECT_LE(static_cast<uint32_t>(c.issue_date), after);
    EXPECT_FALSE(contains(bytes, alice_password));

    // The ticket opens with the realm's krbtgt key and carries the very
    // session key that login stored beside it.
    const k4test::principal *tgs = s.site.find("krbtgt", realm, realm);
    ASSERT_NE(tgs, nullptr);
    opened_ticket t = open_ticket(c.ticket, tgs->key);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.name, "alice");
    EXPECT_EQ(t.instance, "");
    EXPECT_EQ(t.realm, realm);
    EXPECT_EQ(t.service, "krbtgt");
    EXPECT_EQ(t.sinstance, realm);
    EXPECT_EQ(t.session, c.session);
    EXPECT_EQ(t.lifetime, 96);

    EXPECT_TRUE(s.kdc().wait_for_stderr("initial alice@TEST.REALM"));
}

TEST(Login, ListShowsThePrincipalAndTheTicketButNoKey)
{
    login_site s;
    ASSERT_EQ(s.area->login("alice@TEST.REALM", alice_password).status, 0);
    run_result l = s.area->list();
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("alice"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("krbtgt.TEST.REALM@TEST.REALM"), std::string::npos) << l.out;
    stored_area a = read_area(s.area->bytes());
    ASSERT_EQ(a.creds.size(), 1u);
    EXPECT_EQ(l.out.find(k4test::key_hex(a.creds[0].session)), std::string::npos);
}

TEST(Login, SecondLoginReplacesTheArea)
{
    login_site s;
    s.site.stop_all();  // the KDC reads its database when it starts
    s.site.add_user("bob", "admin", realm, "bob's secret");
    ASSERT_TRUE(s.site.start_kdcs());
    ASSERT_EQ(s.area->login("alice", alice_password).status, 0);
    run_result r = s.area->login("bob.admin", "bob's secret");
    ASSERT_EQ(r.status, 0) << r.err;
    stored_area a = read_area(s.area->bytes());
    EXPECT_EQ(a.pname, "bob");
    EXPECT_EQ(a.pinst, "admin");
    EXPECT_EQ(a.creds.size(), 1u);
}

// Passwords of every length class: the key made with the project's DES must
// be the one the KDC made with OpenSSL's.
TEST(Login, PasswordsOfEveryShapeMatchTheKdcsKey)
{
    const std::vector<std::pair<std::string, std::string>> passwords = {
        {"", "empty: one zero block"},
        {"x", "one byte"},
        {"exactly8", "one whole block"},
        {"nine byte", "two blocks"},
        {"a pass phrase of several blocks, odd count", "many blocks, reversed every second"},
        {"\xf0\x9d\x84\x9e", "bytes above 127"},
    };
    k4test::site site;
    site.add_realm(realm);
    for (std::size_t i = 0; i < passwords.size(); ++i)
        site.add_user("user" + std::to_string(i), "", realm, passwords[i].first);
    ASSERT_TRUE(site.start_kdcs());
    k4test::ticket_area area(site.env());
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        run_result r = area.login("user" + std::to_string(i), passwords[i].first);
        EXPECT_EQ(r.status, 0) << passwords[i].second << ": " << r.err;
        expect_no_password(r, passwords[i].first);
    }
}

TEST(Login, PasswordLineEndsAreNotPartOfIt)
{
    login_site s;
    const std::string p = alice_password;
    for (const std::string &input : {p + "\r\n", p, p + "\nsecond line\n"}) {
        k4test::run_options o;
        o.input = input;
        run_result r = k4test::run_program("tktmgr", {"login", "alice"}, s.site.env(*s.area), o);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// -------------------------------------------------------- refusals, no change

TEST(Login, WrongPasswordLeavesTheAreaAsItWas)
{
    login_site s;
    // Once on an empty area, once on an area holding a ticket.
    for (int round = 0; round < 2; ++round) {
        std::vector<unsigned char> before = s.area->bytes();
        run_result r = s.area->login("alice", "not alice's secret");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tktmgr: login failed: password incorrect\n");
        expect_no_password(r, "not alice's secret");
        EXPECT_EQ(s.area->bytes(), before) << "round " << round;
        ASSERT_EQ(s.area->login("alice", alice_password).status, 0);
    }
}

// Refusals that come from the input or the area: each leaves the area as it was.
struct refusal_case {
    const char *name;
    std::size_t area_size;
    const char *principal;
    std::string input;  // standard input
    std::string err;    // exact standard error
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class LoginRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(LoginRefusal, LeavesTheAreaAsItWas)
{
    const refusal_case &c = GetParam();
    login_site s({}, c.area_size);
    std::vector<unsigned char> before = s.area->bytes();
    k4test::run_options o;
    o.input = c.input;
    run_result r = k4test::run_program("tktmgr", {"login", c.principal}, s.site.env(*s.area), o);
    EXPECT_EQ(r.status, 1);
    std::string err = c.err;
    if (std::size_t star = err.find('*'); star != std::string::npos)
        err.replace(star, 1, s.area->env_value());
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.area->bytes(), before);
}

const refusal_case refusal_cases[] = {
    {"EmptyInput", 4096, "alice", "", "tktmgr: login failed: no password given\n"},
    {"OverlongPassword", 4096, "alice", std::string(256, 'p') + "\n",
     "tktmgr: login failed: password longer than 255 bytes\n"},
    {"UnknownPrincipal", 4096, "mallory", "whatever\n",
     "tktmgr: login failed: the KDC of TEST.REALM knows no principal mallory@TEST.REALM (Principal unknown "
     "(kerberos)); check the name, or have it added to the KDC's database\n"},
    {"AreaTooSmall", 64, "alice", std::string(alice_password) + "\n",
     "tktmgr: the ticket does not fit in the ticket area with key * (64 bytes); make a larger one with: tktmgr "
     "destroy; eval \"$(tktmgr create --size 4096)\"\n"},
};

INSTANTIATE_TEST_SUITE_P(Input, LoginRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case> &i) { return std::string(i.param.name); });

TEST(Login, NoAreaFailsBeforeAskingTheKdc)
{
    login_site s;
    k4test::run_options o;
    o.input = std::string(alice_password) + "\n";
    const std::string fix = "make one with: eval \"$(tktmgr create)\"\n";
    const std::vector<std::pair<k4test::env_list, std::string>> cases = {
        {{}, "tktmgr: KERBEROS_TICKETS is not set, so there is no ticket area to use; " + fix},
        {{{"KERBEROS_TICKETS", "0"}},
         "tktmgr: KERBEROS_TICKETS=\"0\" names no ticket area (it wants a key from 1 to 4294967295); " + fix},
        {{{"KERBEROS_TICKETS", ""}},
         "tktmgr: KERBEROS_TICKETS=\"\" names no ticket area (it wants a key from 1 to 4294967295); " + fix},
    };
    for (const auto &[extra, err] : cases) {
        k4test::env_list env = s.site.env();
        env.insert(env.end(), extra.begin(), extra.end());
        run_result r = k4test::run_program("tktmgr", {"login", "alice"}, env, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
        // list says it the same way.
        run_result l = k4test::run_program("tktmgr", {"list"}, env);
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.err, err);
    }
    EXPECT_EQ(s.kdc().stderr_text().find("initial"), std::string::npos);
}

// A segment that is no ticket area (all zero, or someone else's bytes) is
// never written: login says what list says, before asking the password.
TEST(Login, DamagedAreaIsRefusedAsListRefusesIt)
{
    login_site s;
    std::vector<unsigned char> foreign(64);
    for (std::size_t i = 0; i < foreign.size(); ++i)
        foreign[i] = static_cast<unsigned char>(0xa5 ^ (i * 7));
    foreign[6] = foreign[7] = 0;  // its lock word free
    for (bool zeroed : {true, false}) {
        std::unique_ptr<k4test::ticket_area> raw = k4test::ticket_area::make_raw(4096);
        if (!zeroed)
            raw->poke(0, foreign);
        std::vector<unsigned char> before = raw->bytes();
        k4test::env_list env = s.site.env();
        env.emplace_back("KERBEROS_TICKETS", raw->env_value());
        k4test::run_options o;
        o.input = std::string(alice_password) + "\n";
        run_result r = k4test::run_program("tktmgr", {"login", "alice"}, env, o);
        run_result l = k4test::run_program("tktmgr", {"list"}, env);
        EXPECT_EQ(r.status, 1) << zeroed;
        EXPECT_EQ(r.err, "tktmgr: the ticket area with key " + raw->env_value() +
                             " is damaged (bad format); remove it and make a new one with: tktmgr destroy; "
                             "eval \"$(tktmgr create)\"\n")
            << zeroed;
        EXPECT_EQ(l.err, r.err) << zeroed;
        EXPECT_EQ(raw->bytes(), before) << zeroed;
    }
    EXPECT_EQ(s.kdc().stderr_text().find("initial"), std::string::npos);
}

TEST(Login, LockedAreaIsRefusedAndKeepsItsLock)
{
    login_site s;
    ASSERT_EQ(s.area->login("alice", alice_password).status, 0);
    for (int16_t sema : {1, -1}) {
        std::vector<unsigned char> b = s.area->bytes();
        s.area->write_header(static_cast<uint16_t>(b[0] | b[1] << 8), static_cast<uint16_t>(b[4] | b[5] << 8), sema);
        std::vector<unsigned char> before = s.area->bytes();
        run_result r = s.area->login("alice", alice_password);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tktmgr: the ticket area with key " + s.area->env_value() +
                             " is in use by another program (its lock is held); try again when that program is "
                             "done\n");
        EXPECT_EQ(s.area->bytes(), before) << "sema " << sema;
    }
}

// ------------------------------------------------------------ the lifetime

// -l in each of its forms: the request carries the units asked for, which
// this KDC grants as they are, and the line on standard error (no terminal
// here) says what was asked and what came.
struct lifetime_case {
    const char *given;
    int units;         // asked for, and stored
    std::string said;  // the end of the line: "(lifetime ..., asked for ...)"
};

TEST(Login, LifetimeIsAskedForAndTheGrantShown)
{
    const std::vector<lifetime_case> cases = {
        {"10h", 120, "(lifetime 10h00m, asked for 10h00m)\n"},
        {"90m", 18, "(lifetime 1h30m, asked for 1h30m)\n"},
        {"1h30m", 18, "(lifetime 1h30m, asked for 1h30m)\n"},
        {"1:30", 18, "(lifetime 1h30m, asked for 1h30m)\n"},
        {"90", 18, "(lifetime 1h30m, asked for 1h30m)\n"},  // a bare number is minutes
        {"7m", 2, "(lifetime 0h10m, asked for 0h10m)\n"},   // up to the next 5 minutes
        {"1s", 1, "(lifetime 0h05m, asked for 0h05m)\n"},   // never none at all
        {"21h15m", 255, "(lifetime 21h15m, asked for 21h15m)\n"},
        {"1d", 255, "(lifetime 21h15m, asked for 21h15m, the longest a ticket can carry)\n"},
        {"99999999999999999999h", 255, "(lifetime 21h15m, asked for 21h15m, the longest a ticket can carry)\n"},
    };
    login_site s;
    for (const lifetime_case &c : cases) {
        k4test::run_options o;
        o.input = std::string(alice_password) + "\n";
        run_result r = k4test::run_program("tktmgr", {"login", "-l", c.given, "alice"}, s.site.env(*s.area), o);
        ASSERT_EQ(r.status, 0) << c.given << ": " << r.err;
        EXPECT_EQ(r.err.rfind("got a ticket-granting ticket for alice@TEST.REALM, valid until ", 0), 0u)
            << c.given << ": " << r.err;
        EXPECT_TRUE(r.err.size() > c.said.size() &&
                    r.err.compare(r.err.size() - c.said.size(), c.said.size(), c.said) == 0)
            << c.given << ": " << r.err;
        stored_area a = read_area(s.area->bytes());
        ASSERT_EQ(a.creds.size(), 1u) << c.given;
        EXPECT_EQ(a.creds[0].lifetime, c.units) << c.given;
        const k4test::principal *tgs = s.site.find("krbtgt", realm, realm);
        ASSERT_NE(tgs, nullptr);
        EXPECT_EQ(open_ticket(a.creds[0].ticket, tgs->key).lifetime, c.units) << c.given << ": the KDC's grant";
    }
    // --lifetime is the long name of -l.
    k4test::run_options o;
    o.input = std::string(alice_password) + "\n";
    run_result r = k4test::run_program("tktmgr", {"login", "--lifetime", "2h", "alice"}, s.site.env(*s.area), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_area(s.area->bytes()).creds.at(0).lifetime, 24);
}

// ------------------------------------------------------- the default name

// Without a name, login logs in again as the area's principal, instance and
// realm included, even when that realm is not the local one.
TEST(Login, WithoutANameTheAreasPrincipalLogsInAgain)
{
    k4test::site site;
    site.add_realm(realm);
    site.add_realm("OTHER.REALM");
    site.add_user("bob", "admin", "OTHER.REALM", "bob's secret");
    ASSERT_TRUE(site.start_kdcs());
    k4test::ticket_area area(site.env());
    ASSERT_EQ(area.login("bob.admin@OTHER.REALM", "bob's secret").status, 0);
    int32_t first = read_area(area.bytes()).creds.at(0).issue_date;
    k4test::run_options o;
    o.input = "bob's secret\n";
    // A second apart, so that the new ticket shows by its issue date.
    while (static_cast<int32_t>(k4test::wall_seconds()) == first)
        usleep(10000);
    run_result r = k4test::run_program("tktmgr", {"login"}, site.env(area), o);
    ASSERT_EQ(r.status, 0) << r.err;
    stored_area a = read_area(area.bytes());
    EXPECT_EQ(a.pname, "bob");
    EXPECT_EQ(a.pinst, "admin");
    ASSERT_EQ(a.creds.size(), 1u);
    EXPECT_EQ(a.creds[0].realm, "OTHER.REALM");
    EXPECT_NE(a.creds[0].issue_date, first) << "a fresh ticket-granting ticket";
    // The KDC logs a request once it has answered it: the second line may
    // come a moment after the login ends (the bound only catches a hang).
    k4test::peer_process &kdc = *site.kdcs_of("OTHER.REALM").front()->process;
    auto asks = [&kdc] {
        const std::string log = kdc.stderr_text(), asked = "initial bob.admin@OTHER.REALM";
        int n = 0;
        for (std::size_t at = log.find(asked); at != std::string::npos; at = log.find(asked, at + 1))
            n++;
        return n;
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (asks() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(asks(), 2) << "each login asks OTHER.REALM's KDC:\n" << kdc.stderr_text();
}

// In an empty area, the name is the user's login name, in the local realm.
TEST(Login, WithoutANameAnEmptyAreaTakesTheLoginName)
{
    const ::passwd *pw = ::getpwuid(::getuid());
    if (pw == nullptr || pw->pw_name == nullptr || std::strlen(pw->pw_name) > 38)
        GTEST_SKIP() << "the user database has no usable name for uid " << ::getuid();
    const std::string user = pw->pw_name;
    k4test::site site;
    site.add_realm(realm);
    site.add_user(user, "", realm, "the user's secret");
    ASSERT_TRUE(site.start_kdcs());
    k4test::ticket_area area(site.env());
    k4test::run_options o;
    o.input = "the user's secret\n";
    // LOGNAME and USER say nothing: the user database does.
    k4test::env_list env = site.env(area);
    env.emplace_back("LOGNAME", "mallory");
    env.emplace_back("USER", "mallory");
    run_result r = k4test::run_program("tktmgr", {"login", "-l", "1h"}, env, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("got a ticket-granting ticket for " + user + "@TEST.REALM, valid until ", 0), 0u) << r.err;
    stored_area a = read_area(area.bytes());
    EXPECT_EQ(a.pname, user);
    EXPECT_EQ(a.pinst, "");
}

// A user the user database does not know gets no made-up name.
TEST(Login, WithoutANameAnUnknownUserIsAskedForOne)
{
    std::vector<uint32_t> spare = k4test::spare_users(1);
    if (spare.empty())
        GTEST_SKIP() << "needs root, to run as a user id that has no account";
    k4test::site site;
    site.add_realm(realm);
    ASSERT_TRUE(site.start_kdcs());
    k4test::run_options as_spare;
    as_spare.user = spare[0];
    run_result c = k4test::run_program("tktmgr", {"create"}, site.env(), as_spare);
    k4test::segment_guard cleanup(k4test::created_key(c.out));
    ASSERT_EQ(c.status, 0) << c.err;
    k4test::env_list env = site.env();
    env.emplace_back("KERBEROS_TICKETS", std::to_string(cleanup.key()));
    as_spare.input = "whatever\n";
    run_result r = k4test::run_program("tktmgr", {"login"}, env, as_spare);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tktmgr: login: no principal given, and uid " + std::to_string(spare[0]) +
                         " has no login name that can be one (at most 38 characters); give the principal: tktmgr "
                         "login NAME\n");
    EXPECT_EQ(site.kdcs().front().process->stderr_text().find("initial"), std::string::npos);
}

// ------------------------------------------------------------ the arguments

struct argument_case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
};

TEST(Login, BadArgumentsAreRefusedBeforeThePassword)
{
    const std::string n39(39, 'n');
    const std::vector<argument_case> cases = {
        {{"-l"}, 2, "tktmgr: login: -l wants a lifetime such as 10h, 90m or 1h30m\nusage: "},
        {{"--lifetime", "10x", "alice"}, 2, "tktmgr: login: --lifetime wants a lifetime such as 10h"},
        {{"-l", "0", "alice"}, 2, "tktmgr: login: -l wants a lifetime such as 10h"},      // no time at all
        {{"-l", "30m1h", "alice"}, 2, "tktmgr: login: -l wants a lifetime such as 10h"},  // out of order
        {{"alice", "bob"}, 2, "tktmgr: login takes one principal, not \"alice\" and \"bob\"\nusage: "},
        {{"--password=x", "alice"}, 2, "tktmgr: login: unknown option --password=x\nusage: "},
        {{"@TEST.REALM"}, 1, "tktmgr: login: bad principal"},   // empty name
        {{"alice@"}, 1, "tktmgr: login: bad principal"},        // empty realm
        {{"a@B@C"}, 1, "tktmgr: login: bad principal"},         // two realms
        {{n39}, 1, "tktmgr: login: bad principal"},             // longer than the store takes
        {{"alice." + n39}, 1, "tktmgr: login: bad principal"},  // instance too long
        {{"alice@" + n39}, 1, "tktmgr: login: bad principal"},  // realm too long
    };
    login_site s;
    for (const auto &c : cases) {
        std::vector<std::string> args{"login"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        k4test::run_options o;
        o.input = std::string(alice_password) + "\n";
        run_result r = k4test::run_program("tktmgr", args, s.site.env(*s.area), o);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << shown << ": " << r.err;
        EXPECT_EQ(r.err.find("Password"), std::string::npos) << shown;
    }
    EXPECT_EQ(s.kdc().stderr_text().find("initial"), std::string::npos);
}

TEST(Login, LongestNamesTheStoreTakes)
{
    const std::string n38(38, 'n'), i38(38, 'i');
    k4test::site site;
    site.add_realm(realm);
    site.add_user(n38, i38, realm, "long");
    ASSERT_TRUE(site.start_kdcs());
    k4test::ticket_area area(site.env());
    run_result r = area.login(n38 + "." + i38 + "@" + realm, "long");
    EXPECT_EQ(r.status, 0) << r.err;
    stored_area a = read_area(area.bytes());
    EXPECT_EQ(a.pname, n38);
    EXPECT_EQ(a.pinst, i38);
}

TEST(Login, OtherRealmIsAskedOfItsOwnKdc)
{
    k4test::site site;
    site.add_realm(realm);
    site.add_realm("OTHER.REALM");
    site.add_user("carol", "", "OTHER.REALM", "carol's secret");
    ASSERT_TRUE(site.start_kdcs());
    k4test::ticket_area area(site.env());
    run_result r = area.login("carol@OTHER.REALM", "carol's secret");
    ASSERT_EQ(r.status, 0) << r.err;
    stored_area a = read_area(area.bytes());
    ASSERT_EQ(a.creds.size(), 1u);
    EXPECT_EQ(a.creds[0].instance, "OTHER.REALM");
    EXPECT_TRUE(site.kdcs_of("OTHER.REALM").front()->process->wait_for_stderr("initial carol@OTHER.REALM"));
    EXPECT_EQ(site.kdcs_of(realm).front()->process->stderr_text().find("carol"), std::string::npos);
}

// ------------------------------------------------------ a KDC misbehaving

struct kdc_case {
    const char *name;  // of the test
    const char *why;
    std::vector<std::string> switches;
    int status;
    std::string err;  // standard error: exact, or its start when not ending in a line end
};

// ctest shows the case's name, not its bytes.
void PrintTo(const kdc_case &c, std::ostream *os) { *os << c.name; }

class LoginKdc : public ::testing::TestWithParam<kdc_case> {};

TEST_P(LoginKdc, Answers)
{
    const kdc_case &c = GetParam();
    login_site s(c.switches);
    std::vector<unsigned char> before = s.area->bytes();
    run_result r = s.area->login("alice", alice_password);
    EXPECT_EQ(r.status, c.status) << c.why << ": " << r.err;
    if (!c.err.empty() && c.err.back() != '\n') {
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.why << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.why << ": " << r.err;
    } else {
        EXPECT_EQ(r.err, c.err) << c.why;
    }
    EXPECT_EQ(r.out, "");
    if (c.status != 0) {
        EXPECT_EQ(s.area->bytes(), before) << c.why;
    } else {
        stored_area a = read_area(s.area->bytes());
        ASSERT_EQ(a.creds.size(), 1u) << c.why;
        opened_ticket t = open_ticket(a.creds[0].ticket, s.site.find("krbtgt", realm, realm)->key);
        EXPECT_TRUE(t.ok) << c.why;
        EXPECT_EQ(t.session, a.creds[0].session) << c.why;
    }
}

const kdc_case kdc_cases[] = {
    {"OtherOrder", "the other byte order is read as such", {"--other-order"}, 0, ""},
    {"Delay500", "a late answer within the wait", {"--delay", "500"}, 0, ""},
    {"Delay4500", "an answer after the first wait is taken during the retry", {"--delay", "4500"}, 0, ""},
    {"ClockAhead300", "a clock 300 s ahead is within bounds", {"--clock-shift", "300"}, 0, ""},
    // The seconds shown may be 302 when our clock ticks during the exchange.
    {"ClockBehind301",
     "a clock 301 s behind is out of bounds",
     {"--clock-shift", "-301"},
     1,
     "tktmgr: login failed: the KDC's clock is 30"},
    {"Oversize", "bytes after the reply are ignored", {"--oversize"}, 0, ""},
    {"Error8",
     "an unknown principal is named in full",
     {"--error", "8"},
     1,
     "tktmgr: login failed: the KDC of TEST.REALM knows no principal alice@TEST.REALM (Principal unknown "
     "(kerberos)); check the name, or have it added to the KDC's database\n"},
    {"Error8OtherOrder",
     "an error reply in the other order",
     {"--error", "8", "--other-order"},
     1,
     "tktmgr: login failed: the KDC of TEST.REALM knows no principal alice@TEST.REALM (Principal unknown "
     "(kerberos)); check the name, or have it added to the KDC's database\n"},
    {"Error1",
     "any other error reply gives its code's text",
     {"--error", "1"},
     1,
     "tktmgr: login failed: Principal expired (kerberos)\n"},
    {"Error300", "an error code beyond the table", {"--error", "300"}, 1, "tktmgr: login failed: Unknown error 300\n"},
    {"ErrorHuge",
     "an error code beyond a signed int",
     {"--error", "4294967295"},
     1,
     "tktmgr: login failed: Unknown error 4294967295\n"},
    {"Error0",
     "an error reply with code 0 is still a refusal",
     {"--error", "0"},
     1,
     "tktmgr: login failed: the KDC refused without a reason (error code 0)\n"},
    {"WrongKey", "a reply sealed in another key", {"--wrong-key"}, 1, "tktmgr: login failed: password incorrect\n"},
    {"OtherInstance",
     "a ticket-granting ticket for another instance",
     {"--reply-instance", "OTHER.REALM"},
     1,
     "tktmgr: login failed: the KDC granted krbtgt.OTHER.REALM@TEST.REALM, not krbtgt.TEST.REALM@TEST.REALM\n"},
    {"Truncate1", "one byte: no type", {"--truncate", "1"}, 1, "tktmgr: login failed: the KDC's reply is malformed\n"},
    {"Truncate8",
     "cut inside the names",
     {"--truncate", "8"},
     1,
     "tktmgr: login failed: the KDC's reply is malformed\n"},
    {"Truncate60",
     "cut inside the cipher part",
     {"--truncate", "60"},
     1,
     "tktmgr: login failed: the KDC's reply is malformed\n"},
    {"CipherOverrun",
     "cipher length past the datagram",
     {"--cipher-overrun"},
     1,
     "tktmgr: login failed: the KDC's reply is malformed\n"},
    // The KDC's address and how long it waited vary: only the start of the line is fixed.
    {"ReplyFromElsewhere",
     "a reply from an address not listed for the realm",
     {"--reply-from", "127.0.0.1"},
     1,
     "tktmgr: login failed: no answer from the KDC of TEST.REALM: asked kdc1.test.realm (127."},
    {"Silent",
     "a silent KDC",
     {"--silent"},
     1,
     "tktmgr: login failed: no answer from the KDC of TEST.REALM: asked kdc1.test.realm (127."},
};

INSTANTIATE_TEST_SUITE_P(Switches, LoginKdc, ::testing::ValuesIn(kdc_cases),
                         [](const ::testing::TestParamInfo<kdc_case> &i) { return std::string(i.param.name); });

TEST(Login, DebugShowsTheExchangeButNoSecret)
{
    login_site s;
    k4test::run_options o;
    o.input = std::string(alice_password) + "\n";
    run_result r = k4test::run_program("tktmgr", {"login", "--debug", "alice"}, s.site.env(*s.area), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("lrealm is TEST.REALM\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Received it\n"), std::string::npos) << r.out;
    expect_no_password(r, alice_password);
}

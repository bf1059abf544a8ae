// What tktmgr login says when it cannot log in, end to end against k4kdc
// on loopback: each way the configuration, the name tables, the KDC's
// database or the ticket area can be wrong gives one line that names the
// file, setting or principal at fault and what to change. Those found
// before the exchange are found before the password is used: the KDC is
// never asked and the area never changes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

using k4test::run_result;

namespace {

constexpr const char *realm = "TEST.REALM";
constexpr const char *password = "alice's secret";

// A site with alice in TEST.REALM and its KDC running; the row then
// changes the environment or the files, and names the area login uses.
struct diagnosis_site {
    k4test::site site;
    std::unique_ptr<k4test::ticket_area> area;      // made by tktmgr create
    std::unique_ptr<k4test::ticket_area> raw_area;  // a row's own segment
    k4test::env_list env;

    diagnosis_site()
    {
        site.add_realm(realm);
        site.add_user("alice", "", realm, password);
        site.start_kdcs();
        area = std::make_unique<k4test::ticket_area>(site.env());
        env = site.env(*area);
    }
    k4test::kdc_host &kdc() { return *site.kdcs_of(realm).front(); }
    void set(const std::string &name, const std::string &value)
    {
        unset(name);
        env.emplace_back(name, value);
    }
    void unset(const std::string &name)
    {
        std::erase_if(env, [&](const auto &e) { return e.first == name; });
    }
    // The words a row's expected text may use for the site's own names.
    std::map<std::string, std::string> words()
    {
        std::string key = raw_area ? raw_area->env_value() : area->env_value();
        return {{"{dir}", site.dir().path()},
                {"{conf}", site.conf_path()},
                {"{hosts}", site.hosts_path()},
                {"{services}", site.services_path()},
                {"{key}", key},
                {"{kdc}", kdc().address},
                {"{port}", std::to_string(site.kdc_port())}};
    }
};

std::string expand(std::string text, const std::map<std::string, std::string> &words)
{
    for (const auto &[word, value] : words)
        for (std::size_t at; (at = text.find(word)) != std::string::npos;)
            text.replace(at, word.size(), value);
    return text;
}

struct diagnosis_case {
    const char *name;
    std::function<void(diagnosis_site &)> change;
    std::string principal;
    std::string err;          // the whole of standard error, with the words above
    bool before_exchange;     // found before the KDC is asked
    bool list_says_the_same;  // a failure of the area, which list words alike
};

void PrintTo(const diagnosis_case &c, std::ostream *os) { *os << c.name; }

class LoginDiagnosis : public ::testing::TestWithParam<diagnosis_case> {};

const std::string make_area = "make one with: eval \"$(tktmgr create)\"\n";

}  // namespace

TEST_P(LoginDiagnosis, NamesWhatIsWrongAndWhatToChange)
{
    const diagnosis_case &c = GetParam();
    diagnosis_site s;
    ASSERT_TRUE(s.kdc().process && s.kdc().process->running());
    c.change(s);
    k4test::ticket_area &used = s.raw_area ? *s.raw_area : *s.area;
    std::vector<unsigned char> before = used.bytes();

    k4test::run_options o;
    o.input = std::string(password) + "\n";
    run_result r = k4test::run_program("tktmgr", {"login", c.principal}, s.env, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expand(c.err, s.words()));
    EXPECT_EQ(used.bytes(), before) << "a failed login changes nothing";
    if (c.before_exchange) {
        EXPECT_EQ(s.kdc().process->stderr_text().find("initial"), std::string::npos) << "the KDC was asked";
    }
    if (c.list_says_the_same) {
        run_result l = k4test::run_program("tktmgr", {"list"}, s.env);
        EXPECT_EQ(l.status, 1);
        EXPECT_EQ(l.err, r.err);
    }
}

const diagnosis_case diagnosis_cases[] = {
    {"NoRealmFile", [](diagnosis_site &s) { s.set("KRB_CONF", s.site.dir().file("absent.conf")); }, "alice",
     "tktmgr: login failed: no KDC host found for the realm LOCAL.REALM: the configuration file {dir}/absent.conf "
     "(KRB_CONF) cannot be read (No such file or directory), so only the built-in host \"kerberos\" was tried, and "
     "the hosts file {hosts} (KRB_HOSTS) does not know it; set KRB_CONF to a file that lists the realm's KDC "
     "hosts\n",
     true, false},
    {"KdcHostNotInTheHostsFile",
     [](diagnosis_site &s) {
         s.set("KRB_CONF", s.site.dir().write("other.conf",
                                              "TEST.REALM\nTEST.REALM kdc9.nowhere\n"
                                              "TEST.REALM kdc8.nowhere\n"));
     },
     "alice",
     "tktmgr: login failed: no KDC host found for the realm TEST.REALM: the hosts file {hosts} (KRB_HOSTS) does "
     "not know kdc9.nowhere, kdc8.nowhere, listed in the configuration file {dir}/other.conf (KRB_CONF); add the "
     "hosts or correct the file\n",
     true, false},
    {"UnknownRealm", [](diagnosis_site &) {}, "alice@NO.SUCH.REALM",
     "tktmgr: login failed: the configuration file {conf} (KRB_CONF) names no KDC for the realm NO.SUCH.REALM; "
     "add a line \"NO.SUCH.REALM HOST\", or check the realm's name\n",
     true, false},
    // A realm typed in lower case is pointed at the realm the file lists.
    {"LowerCaseRealm", [](diagnosis_site &) {}, "alice@test.realm",
     "tktmgr: login failed: the configuration file {conf} (KRB_CONF) names no KDC for the realm test.realm, but "
     "does for TEST.REALM: realm names are case-sensitive; give the realm as TEST.REALM\n",
     true, false},
    {"EmptyRealmFile", [](diagnosis_site &s) { s.set("KRB_CONF", s.site.dir().write("empty.conf", "")); }, "alice",
     "tktmgr: login failed: the configuration file {dir}/empty.conf (KRB_CONF) names no local realm (its first "
     "word); give the realm: tktmgr login NAME@REALM\n",
     true, false},
    {"ServicesFileMissing", [](diagnosis_site &s) { s.set("KRB_SERVICES", s.site.dir().file("absent.services")); },
     "alice",
     "tktmgr: login failed: the services file {dir}/absent.services (KRB_SERVICES) cannot be read (No such file "
     "or directory); it must give the KDC's port in a line \"kerberos PORT/udp\"\n",
     true, false},
    {"ServicesWithoutKerberosUdp",
     [](diagnosis_site &s) {
         s.set("KRB_SERVICES", s.site.dir().write("tcp.services", "kerberos 750/tcp\nquendel 4444/tcp\n"));
     },
     "alice",
     "tktmgr: login failed: the services file {dir}/tcp.services (KRB_SERVICES) has no entry kerberos/udp, the "
     "KDC's port; add a line \"kerberos PORT/udp\" with the KDC's port\n",
     true, false},
    {"UnknownUser", [](diagnosis_site &) {}, "mallory",
     "tktmgr: login failed: the KDC of TEST.REALM knows no principal mallory@TEST.REALM (Principal unknown "
     "(kerberos)); check the name, or have it added to the KDC's database\n",
     false, false},
    {"UnknownUserWithInstance", [](diagnosis_site &) {}, "alice.admin@TEST.REALM",
     "tktmgr: login failed: the KDC of TEST.REALM knows no principal alice.admin@TEST.REALM (Principal unknown "
     "(kerberos)); check the name, or have it added to the KDC's database\n",
     false, false},
    {"ZeroedSegment",
     [](diagnosis_site &s) {
         s.raw_area = k4test::ticket_area::make_raw(4096);
         s.set("KERBEROS_TICKETS", s.raw_area->env_value());
     },
     "alice",
     "tktmgr: the ticket area with key {key} is damaged (bad format); remove it and make a new one with: "
     "tktmgr destroy; eval \"$(tktmgr create)\"\n",
     true, true},
    {"SegmentSmallerThanTheHeader",
     [](diagnosis_site &s) {
         s.raw_area = k4test::ticket_area::make_raw(4);
         s.set("KERBEROS_TICKETS", s.raw_area->env_value());
     },
     "alice",
     "tktmgr: the segment with key {key} (KERBEROS_TICKETS) is no ticket area: 4 bytes, less than its 8-byte "
     "header; make one with: eval \"$(tktmgr create)\"\n",
     true, true},
    {"TicketsVariableUnset", [](diagnosis_site &s) { s.unset("KERBEROS_TICKETS"); }, "alice",
     "tktmgr: KERBEROS_TICKETS is not set, so there is no ticket area to use; " + make_area, true, true},
    {"AreaDestroyed", [](diagnosis_site &s) { ASSERT_EQ(s.area->tktmgr({"destroy"}).status, 0); }, "alice",
     "tktmgr: there is no ticket area with key {key} (KERBEROS_TICKETS): it was destroyed or never made; " + make_area,
     true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, LoginDiagnosis, ::testing::ValuesIn(diagnosis_cases),
                         [](const ::testing::TestParamInfo<diagnosis_case> &i) { return std::string(i.param.name); });

// Both streams down one pipe, as `tktmgr login -d alice 2>&1 | cat` has them,
// where standard output is fully buffered: the failure line comes after the
// library's traces that were written before it.
TEST(LoginMerged, FailureLineAfterTheTraces)
{
    diagnosis_site s;
    k4test::run_options o;
    o.input = std::string(password) + "\n";
    o.merged = true;
    run_result r = k4test::run_program("tktmgr", {"login", "-d", "mallory"}, s.env, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::size_t traces = r.out.find("lrealm is TEST.REALM\n");
    std::size_t failure = r.out.find("tktmgr: login failed: the KDC of TEST.REALM knows no principal mallory@");
    ASSERT_NE(traces, std::string::npos) << r.out;
    ASSERT_NE(failure, std::string::npos) << r.out;
    EXPECT_LT(traces, failure) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.rfind("tktmgr: "), failure) << "nothing after the failure line: " << r.out;
}

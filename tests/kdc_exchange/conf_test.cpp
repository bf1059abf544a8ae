// The local realm and the KDC hosts of a realm, on a table of configuration
// files; the instance name of a host, on a hosts table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "kerberos/krb.h"

using namespace kdcx;

namespace {

constexpr int KFAIL = k4::KFAILURE;

struct host_query {
    std::string realm;
    int n;
    int status;
    std::string host;  // expected when status is 0
};

struct conf_case {
    const char *name;
    bool exists;
    std::string text;
    int lrealm_status;  // of krb_get_lrealm(r, 1)
    std::string lrealm;
    std::vector<host_query> hosts;
};

const std::string example = "REALM-A\nREALM-A kdc-one\nREALM-B kdc-two\nREALM-A kdc-three\n";

// A line of 511 bytes ("R hA" and blanks) followed on the same line by "R hB":
// the reader takes it in two pieces, each a host line of its own.
std::string split_line()
{
    std::string first = "R hA";
    first.resize(511, ' ');
    return "R\n" + first + "R hB\n";
}

// A piece boundary inside a word: the first piece ends with 509 x's, the
// second piece starts with "yy".
std::string cut_word_line() { return "R\nR " + std::string(509, 'x') + "yy host\n"; }

// The first line over 511 bytes: after the realm word its rest is read in
// pieces, the first of which (from the blank after "L") ends with "hA"; the
// "B" that follows on the same line is a piece of its own, then a host line.
std::string first_line_at_the_edge()
{
    std::string rest = " S";
    rest.resize(509, ' ');
    return "L" + rest + "hAB\nS hC\n";
}

const std::vector<conf_case> &conf_cases()
{
    static const std::vector<conf_case> cases = {
        {"example",
         true,
         example,
         0,
         "REALM-A",
         {{"REALM-A", 1, 0, "kdc-one"},
          {"REALM-A", 2, 0, "kdc-three"},
          {"REALM-A", 3, KFAIL, ""},
          {"REALM-B", 1, 0, "kdc-two"},
          {"REALM-B", 2, KFAIL, ""},
          {"realm-a", 1, KFAIL, ""},  // realm names keep their case
          {"REALM-A", 0, KFAIL, ""},
          {"REALM-C", 1, KFAIL, ""}}},
        {"no file: the defaults, host 1 only, any realm",
         false,
         "",
         0,
         "LOCAL.REALM",
         {{"ANY.REALM", 1, 0, "kerberos"},
          {"LOCAL.REALM", 1, 0, "kerberos"},
          {"ANY.REALM", 2, KFAIL, ""},
          {"ANY.REALM", 0, KFAIL, ""}}},
        {"empty file: no defaults", true, "", KFAIL, "", {{"LOCAL.REALM", 1, KFAIL, ""}}},
        {"white space only", true, " \n\t\n\r\n  ", KFAIL, "", {{"LOCAL.REALM", 1, KFAIL, ""}}},
        {"realm word alone", true, "REALM-A\n", 0, "REALM-A", {{"REALM-A", 1, KFAIL, ""}, {"", 1, KFAIL, ""}}},
        {"realm word without a line end", true, "REALM-A", 0, "REALM-A", {{"REALM-A", 1, KFAIL, ""}}},
        {"blank lines before the realm",
         true,
         "\n\n   \t REALM-A\nREALM-A kdc\n",
         0,
         "REALM-A",
         {{"REALM-A", 1, 0, "kdc"}}},
        {"host on line 1 is no host line",
         true,
         "REALM-A kdc-one\nREALM-A kdc-two\n",
         0,
         "REALM-A",
         {{"REALM-A", 1, 0, "kdc-two"}, {"REALM-A", 2, KFAIL, ""}}},
        {"three words on line 1 make a host line",
         true,
         "LOCAL REALM-A kdc-one\n",
         0,
         "LOCAL",
         {{"REALM-A", 1, 0, "kdc-one"}, {"LOCAL", 1, KFAIL, ""}}},
        {"one-word and empty lines change nothing",
         true,
         "R\nR h1\nlonely\n\n   \t\nR h2 extra words\nR\n",
         0,
         "R",
         {{"R", 1, 0, "h1"}, {"R", 2, 0, "h2"}, {"R", 3, KFAIL, ""}, {"lonely", 1, KFAIL, ""}}},
        {"case of realm names",
         true,
         "Mixed.Realm\nmixed.realm h1\nMixed.Realm h2\n",
         0,
         "Mixed.Realm",
         {{"Mixed.Realm", 1, 0, "h2"}, {"mixed.realm", 1, 0, "h1"}, {"MIXED.REALM", 1, KFAIL, ""}}},
        {"no comment syntax", true, "R\n# h1\nR h2\n", 0, "R", {{"#", 1, 0, "h1"}, {"R", 1, 0, "h2"}}},
        {"line ends with carriage returns", true, "R\r\nR h1\r\n", 0, "R", {{"R", 1, 0, "h1"}}},
        {"last line without a line end", true, "R\nR h1\nR h2", 0, "R", {{"R", 2, 0, "h2"}}},
        // The piece ends at the NUL for the parse; the next line is its own.
        {"NUL inside a host line loses no line",
         true,
         std::string("R\nR h1\0junk\nR h2\n", 17),
         0,
         "R",
         {{"R", 1, 0, "h1"}, {"R", 2, 0, "h2"}, {"junk", 1, KFAIL, ""}}},
        {"line over 511 bytes read in two pieces",
         true,
         split_line(),
         0,
         "R",
         {{"R", 1, 0, "hA"}, {"R", 2, 0, "hB"}, {"R", 3, KFAIL, ""}}},
        {"piece boundary inside a word",
         true,
         cut_word_line(),
         0,
         "R",
         {{"R", 1, 0, std::string(k4::MAX_HSTNM - 1, 'x')}, {"yy", 1, 0, "host"}}},
        {"first line's word ending at the piece boundary",
         true,
         first_line_at_the_edge(),
         0,
         "L",
         {{"S", 1, 0, "hA"}, {"S", 2, 0, "hC"}, {"S", 3, KFAIL, ""}, {"B", 1, KFAIL, ""}}},
        // Long words are cut to their buffers: the realm to 39 characters,
        // the host to 99; a cut realm word is compared by what is kept.
        {"long words are cut",
         true,
         std::string(45, 'L') + "\n" + std::string(45, 'L') + " " + std::string(150, 'h') + "\nR short\n",
         0,
         std::string(39, 'L'),
         {{std::string(39, 'L'), 1, 0, std::string(99, 'h')}, {"R", 1, 0, "short"}}},
    };
    return cases;
}

void PrintTo(const conf_case &c, std::ostream *os) { *os << c.name; }

class Conf : public testing::TestWithParam<conf_case> {};

// The buffers sit inside a larger one filled with a canary, so a write past
// them shows.
constexpr unsigned char canary = 0xa5;

bool canary_intact(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != canary)
            return false;
    return true;
}

TEST_P(Conf, RealmAndHosts)
{
    const conf_case &c = GetParam();
    temp_dir d;
    std::string path = d.path() + "/krb.conf";
    if (c.exists)
        d.write("krb.conf", c.text);
    env_setting conf("KRB_CONF", path.c_str());
    const int fds = open_fds();

    unsigned char rbuf[k4::REALM_SZ + 16];
    std::memset(rbuf, canary, sizeof rbuf);
    char *r = reinterpret_cast<char *>(rbuf);
    int st = k4::krb_get_lrealm(r, 1);
    EXPECT_EQ(st, c.lrealm_status);
    if (st == 0) {
        EXPECT_EQ(std::string(r), c.lrealm);
    }
    EXPECT_TRUE(canary_intact(rbuf + k4::REALM_SZ, 16));
    EXPECT_EQ(k4::krb_get_lrealm(r, 2), KFAIL) << "only n = 1 has a meaning";

    for (const host_query &q : c.hosts) {
        unsigned char hbuf[k4::MAX_HSTNM + 16];
        std::memset(hbuf, canary, sizeof hbuf);
        char *h = reinterpret_cast<char *>(hbuf);
        int hs = k4::krb_get_krbhst(h, q.realm.c_str(), q.n);
        EXPECT_EQ(hs, q.status) << q.realm << " #" << q.n;
        if (hs == 0 && q.status == 0) {
            EXPECT_EQ(std::string(h), q.host) << q.realm << " #" << q.n;
        }
        EXPECT_TRUE(canary_intact(hbuf + k4::MAX_HSTNM, 16)) << q.realm << " #" << q.n;
    }
    EXPECT_EQ(open_fds(), fds) << "the file is closed on every path";
}

INSTANTIATE_TEST_SUITE_P(Files, Conf, testing::ValuesIn(conf_cases()), [](const testing::TestParamInfo<conf_case> &i) {
    std::string s;
    for (const char *p = i.param.name; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
});

TEST(Conf, LrealmWithNZeroReadsTheFile)
{
    temp_dir d;
    env_setting conf("KRB_CONF", d.write("krb.conf", "REALM-A\n").c_str());
    char r[k4::REALM_SZ];
    EXPECT_EQ(k4::krb_get_lrealm(r, 0), 0);
    EXPECT_STREQ(r, "REALM-A");
    env_setting none("KRB_CONF", (d.path() + "/absent").c_str());
    EXPECT_EQ(k4::krb_get_lrealm(r, 0), KFAIL) << "the default serves n = 1 only";
}

TEST(Conf, ReadAfreshAtEachCall)
{
    temp_dir d;
    env_setting conf("KRB_CONF", d.write("krb.conf", "OLD\nOLD kdc-old\n").c_str());
    char r[k4::REALM_SZ], h[k4::MAX_HSTNM];
    ASSERT_EQ(k4::krb_get_lrealm(r, 1), 0);
    EXPECT_STREQ(r, "OLD");
    d.write("krb.conf", "NEW\nNEW kdc-new\n");
    ASSERT_EQ(k4::krb_get_lrealm(r, 1), 0);
    EXPECT_STREQ(r, "NEW");
    ASSERT_EQ(k4::krb_get_krbhst(h, "NEW", 1), 0);
    EXPECT_STREQ(h, "kdc-new");
}

// ------------------------------------------------------------- phost

struct phost_case {
    const char *alias;
    const char *instance;  // null: the very pointer passed comes back
};

TEST(Phost, InstanceFromOfficialName)
{
    temp_dir d;
    env_setting hosts("KRB_HOSTS", d.write("hosts",
                                           "127.0.0.5\tSERVER.TEST.LOCAL quendel-host\n"
                                           "127.0.0.6\tUPPER\n"
                                           "127.0.0.7\t\xC4Z\xE9.Sub.Dom\n")
                                       .c_str());
    const phost_case cases[] = {
        {"quendel-host", "server"},          // three labels in capitals
        {"server.test.local", "server"},     // the official name, any case
        {"upper", "upper"},                  // no dot at all
        {"\xC4z\xE9.sub.dom", "\xC4z\xE9"},  // bytes beyond ASCII stay
        {"127.0.0.1", "127"},                // a dotted quad is its own name
        {"No.Such.HOST", nullptr},
    };
    for (const phost_case &c : cases) {
        std::vector<char> alias(c.alias, c.alias + std::strlen(c.alias) + 1);
        char *got = k4::krb_get_phost(alias.data());
        if (c.instance == nullptr) {
            EXPECT_EQ(got, alias.data()) << c.alias;
            EXPECT_STREQ(alias.data(), c.alias) << "left untouched";
        } else {
            EXPECT_NE(got, alias.data()) << c.alias;
            EXPECT_STREQ(got, c.instance) << c.alias;
            EXPECT_STREQ(alias.data(), c.alias) << "the caller's text is not changed";
        }
    }
}

}  // namespace

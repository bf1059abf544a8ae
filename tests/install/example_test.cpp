// examples/k4-hello, built against the installed library through pkg-config
// and through find_package(K4) (shared and static), run end to end against
// k4kdc and quendeld on loopback: what it prints, its exit status and what
// the server saw. The builds are the ctest cases install_example_*, which
// run first.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kerberos/krb.h"
#include "support/harness.h"

namespace {

struct example_case {
    const char *name;
    std::vector<std::string> server_args;  // quendeld's switches
    bool login;                            // alice logs in first
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string server_log;  // a line part the server must have logged; empty: none
};

const std::string who = "k4-hello: alice@TEST.REALM\n";
const std::string says = "k4-hello: the server says: Hello alice@TEST.REALM, you are authenticated.\n";

const example_case cases[] = {
    {"Authenticates",
     {},
     true,
     {"server", "42"},
     0,
     who + says,
     "",
     "authenticated alice@TEST.REALM, version VERSION9, checksum=42"},
    // The reply in one-byte pieces arrives whole: the example reads until the
    // server closes.
    {"ReplyInPieces", {"--reply-bytewise"}, true, {"server", "4294967295"}, 0, who + says, "", "checksum=-1"},
    // The server's proof is the checksum itself, not plus one: refused.
    {"WrongProofRefused",
     {"--wrong-checksum"},
     true,
     {"server", "7"},
     1,
     who,
     std::string("k4-hello: cannot authenticate to the server: ") + k4::krb_err_text(k4::KFAILURE) + "\n",
     ""},
    {"NoTickets",
     {},
     false,
     {"server"},
     1,
     "",
     std::string("k4-hello: no tickets to use (log in with tktmgr login first): ") + k4::krb_err_text(k4::NO_TKT_FIL) +
         "\n",
     ""},
    {"UnknownHost", {}, true, {"nowhere"}, 1, who, "k4-hello: nowhere: unknown host\n", ""},
    {"BadChecksum",
     {},
     true,
     {"server", "-1"},
     1,
     "",
     "k4-hello: -1: the checksum is a decimal number from 0 to 4294967295\n",
     ""},
};

// The two builds of the example.
const char *const builds[] = {"example_pkgconfig", "example_cmake", "example_cmake_static"};

class Example : public testing::TestWithParam<std::tuple<const char *, example_case>> {};

TEST_P(Example, RunsAgainstThePeers)
{
    const auto &[build, c] = GetParam();
    k4test::site s;
    s.add_realm("TEST.REALM");
    s.add_user("alice", "", "TEST.REALM", "alice-password");
    auto &srv = s.add_server("SERVER.TEST.LOCAL", "TEST.REALM");
    ASSERT_TRUE(s.start_kdcs());
    ASSERT_TRUE(s.start_server(srv, c.server_args));
    k4test::ticket_area area(s.env());
    ASSERT_NE(area.key(), 0u);
    if (c.login) {
        auto r = area.login("alice", "alice-password");
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string program = std::string(K4_EXAMPLES_DIR) + "/" + build + "/k4-hello";
    auto r = k4test::run_program(program, c.args, s.env(area));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (!c.server_log.empty()) {
        EXPECT_TRUE(srv.process->wait_for_stderr(c.server_log)) << srv.process->stderr_text();
    }
}

std::string case_name(const testing::TestParamInfo<Example::ParamType> &info)
{
    return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Installed, Example, testing::Combine(testing::ValuesIn(builds), testing::ValuesIn(cases)),
                         case_name);

}  // namespace

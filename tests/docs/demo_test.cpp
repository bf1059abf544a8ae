// The demonstration script with the programs already built: it must end
// with the server's reply and status 0, and leave no process, ticket area or
// file behind, also when one of its steps fails. A failing step is made by
// putting a stand-in script in the place of one program.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include "support/harness.h"

namespace {

std::string demo_script() { return std::string(K4_SOURCE_DIR) + "/scripts/demo.sh"; }

// A build directory whose bin/ links to the real programs, except `fake`
// (if any), which is a script exiting with status 3.
std::string build_dir(const k4test::temp_dir &dir, const std::string &fake)
{
    std::filesystem::create_directory(dir.file("bin"));
    for (const char *p : {"quendel-client", "tktmgr", "k4kdc", "quendeld"}) {
        std::string link = dir.file(std::string("bin/") + p);
        if (p == fake) {
            dir.write(std::string("bin/") + p, "#!/bin/sh\necho 'stand-in failing' >&2\nexit 3\n");
            chmod(link.c_str(), 0700);
        } else {
            std::filesystem::create_symlink(k4test::bin_path(p), link);
        }
    }
    return dir.path();
}

// Everything the script said it made must be gone again.
void expect_nothing_left(const k4test::run_result &r)
{
    static const std::regex area("KERBEROS_TICKETS=([0-9]+)"), process("process ([0-9]+)"),
        work("(/[^ \n]*/k4demo\\.[A-Za-z0-9]+)");
    std::smatch m;
    if (std::regex_search(r.out, m, area)) {
        EXPECT_FALSE(k4test::segment_exists(static_cast<uint32_t>(std::stoul(m[1].str()))));
    }
    for (auto i = std::sregex_iterator(r.out.begin(), r.out.end(), process); i != std::sregex_iterator(); ++i) {
        pid_t pid = std::stoi((*i)[1].str());
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " is still there";
    }
    ASSERT_TRUE(std::regex_search(r.out, m, work)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(m[1].str())) << m[1].str();
}

const char *password = "a demo setting, never shown";

k4test::run_result run_demo(const std::string &build)
{
    return k4test::run_program(demo_script(), {},
                               {{"DEMO_NO_BUILD", "1"}, {"DEMO_BUILD", build}, {"DEMO_PASSWORD", password}});
}

}  // namespace

TEST(Demo, EndsWithTheServersReplyAndLeavesNothing)
{
    k4test::temp_dir dir;
    k4test::run_result r = run_demo(build_dir(dir, ""));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Hello demo@DEMO.REALM, you are authenticated."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(quendel-client exit status 0)"), std::string::npos);
    EXPECT_NE(r.out.find("quendel.server@DEMO.REALM issued"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(password), std::string::npos);
    EXPECT_EQ(r.err.find(password), std::string::npos);
    expect_nothing_left(r);
}

TEST(Demo, FailingStepStillCleansUp)
{
    // A server that does not start, and a client that fails after the area
    // exists: the script stops with a failure status either way.
    for (const char *fake : {"quendeld", "quendel-client"}) {
        k4test::temp_dir dir;
        k4test::run_result r = run_demo(build_dir(dir, fake));
        EXPECT_NE(r.status, 0) << fake;
        EXPECT_NE(r.err.find("stand-in failing"), std::string::npos) << fake << ": " << r.err;
        expect_nothing_left(r);
    }
}

// Each program's --version, run as a user runs it, against the version the
// newest entry of debian/changelog gives the packages, read here on its own
// so that a build that took its version from anywhere else fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// "quendel-suite (0.2.0) unstable; ..." gives 0.2.0; a Debian revision
// ("0.2.0-1") is the packaging's own.
std::string changelog_version()
{
    std::string text = k4test::read_file(std::string(K4_SOURCE_DIR) + "/debian/changelog");
    std::string head = text.substr(0, text.find('\n'));
    std::size_t open = head.find(" (");
    std::size_t close = head.find(')', open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    std::string version = head.substr(open + 2, close - open - 2);
    return version.substr(0, version.rfind('-') == std::string::npos ? version.size() : version.rfind('-'));
}

std::vector<std::string> programs()
{
    std::vector<std::string> names = {"tktmgr"};
#if defined(K4_HAVE_K4KDC)
    names.push_back("k4kdc");
#endif
#if defined(K4_HAVE_K4KEYFILE)
    names.push_back("k4keyfile");
#endif
#if defined(K4_HAVE_QUENDELD)
    names.push_back("quendeld");
#endif
#if defined(K4_HAVE_K4_HELLO_SERVER)
    names.push_back("k4-hello-server");
#endif
    return names;
}

struct version_line : ::testing::TestWithParam<std::string> {};

TEST_P(version_line, names_the_program_and_the_package_version)
{
    std::string version = changelog_version();
    ASSERT_FALSE(version.empty()) << "debian/changelog does not begin with \"quendel-suite (VERSION)\"";
    k4test::run_result r = k4test::run_program(GetParam(), {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, GetParam() + " (quendel suite) " + version + "\n");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(programs, version_line, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             std::string name = param.param;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace

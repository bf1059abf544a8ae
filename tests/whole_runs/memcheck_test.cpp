// Whole runs of quendel-client under valgrind's memcheck, one for each road
// through the program: the KDC exchange, a cached ticket, two exchanges
// across realms, and refusals by the KDC and by the server. Each must end
// as it would without valgrind, with no memory error and no leaked block.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "whole_runs/whole_run.h"

namespace {

using wholerun::whole_run_site;

// valgrind's own exit status when it found an error, unlike any of the client.
constexpr int memcheck_error_status = 99;

std::vector<std::string> memcheck()
{
    return {K4_VALGRIND, "--error-exitcode=" + std::to_string(memcheck_error_status), "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect,possible", "--track-origins=yes"};
}

void skip_unless_memcheck_can_run()
{
#if defined(K4_SANITIZED)
    GTEST_SKIP() << "the programs are built with AddressSanitizer, which valgrind cannot run";
#elif defined(K4_CROSS_BUILD)
    GTEST_SKIP() << "a cross build: valgrind runs only programs of the host";
#endif
    if (std::string(K4_VALGRIND).empty())
        GTEST_SKIP() << "valgrind is not installed";
}

// What memcheck says at the end of a clean run.
void expect_clean(const k4test::run_result &r)
{
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << r.err;
    bool all_freed = r.err.find("All heap blocks were freed") != std::string::npos;
    bool none_lost = r.err.find("definitely lost: 0 bytes") != std::string::npos &&
                     r.err.find("indirectly lost: 0 bytes") != std::string::npos &&
                     r.err.find("possibly lost: 0 bytes") != std::string::npos;
    EXPECT_TRUE(all_freed || none_lost) << r.err;
}

struct memcheck_case {
    const char *name;
    wholerun::site_options site;
    bool cached;       // run the client once without valgrind first
    int exit_status;   // the client's own
    const char *text;  // expected on standard output (0 status) or error
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const memcheck_case &c, std::ostream *os) { *os << c.name; }

class Memcheck : public ::testing::TestWithParam<memcheck_case> {};

TEST_P(Memcheck, WholeRunIsClean)
{
    skip_unless_memcheck_can_run();
    if (IsSkipped())
        return;
    const memcheck_case &c = GetParam();
    whole_run_site s(c.site);
    ASSERT_TRUE(s.ready());
    if (c.cached) {
        auto first = s.run_client();
        ASSERT_EQ(first.status, 0) << first.out << first.err;
    }
    int before = s.tgs_answers();
    auto r = s.run_client(memcheck());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.exit_status) << r.out << r.err;
    expect_clean(r);
    EXPECT_NE((c.exit_status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    if (c.cached) {
        EXPECT_EQ(s.tgs_answers(), before) << "a cached ticket needs no KDC";
    }
}

const memcheck_case memcheck_cases[] = {
    {"TicketGrantingPath", {}, false, 0, "The server says:\nHello runner@WHOLE.REALM"},
    {"CachedTicket", {}, true, 0, "The server says:\nHello runner@WHOLE.REALM"},
    {"CrossRealm", {true, {}, {}}, false, 0, "The server says:\nHello runner@USERS.REALM"},
    {"KdcRefuses", {false, {"--error", "8"}, {}}, false, 1, "cannot authenticate to server"},
    {"KdcSealsWithAnotherKey", {false, {"--wrong-key"}, {}}, false, 1, "cannot authenticate to server"},
    {"ServerAnswersWrongChecksum", {false, {}, {"--wrong-checksum"}}, false, 1, "cannot authenticate to server"},
    {"ServerClosesWithoutAnswer", {false, {}, {"--no-answer"}}, false, 1, "cannot authenticate to server"},
};

INSTANTIATE_TEST_SUITE_P(, Memcheck, ::testing::ValuesIn(memcheck_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

}  // namespace

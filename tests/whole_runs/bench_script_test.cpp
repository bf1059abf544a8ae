// bench/wholerun.sh cleans up after itself: run briefly on the programs of
// this build, whether it completes, is interrupted from the terminal or is
// terminated, it leaves no ticket area and no process behind. What it made
// is found independently of the script's own bookkeeping: the ticket
// manager it calls is a wrapper that logs every area key it creates, and
// this test is the subreaper of everything the script starts, so whatever
// it left running becomes a child of the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

enum class ending { completes, interrupt_group, terminate_script };

struct ending_case {
    const char *name;
    ending how;
};

// The programs of this build under their own names, and tktmgr behind a
// wrapper that appends each key it creates to `log`.
void make_bin_dir(const k4test::temp_dir &dir, const std::string &log)
{
    for (const char *name : {"quendel-client", "k4kdc", "quendeld", "k4-floor", "k4-runner"})
        ASSERT_EQ(::symlink(k4test::bin_path(name).c_str(), (dir.path() + "/" + name).c_str()), 0) << name;
    ASSERT_TRUE(k4test::write_noting_tktmgr(dir, log));
}

bool on_path(const char *program)
{
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The processes whose parent is this test.
std::vector<pid_t> own_children() { return k4test::children_of(::getpid(), true); }

std::string command_line(pid_t pid)
{
    std::string text = k4test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

// Waits for the child, at most `limit`; kills its group when it takes longer.
int wait_for(pid_t pid, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "bench/wholerun.sh did not end in time";
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return status;
}

class BenchScript : public testing::TestWithParam<ending_case> {};

TEST_P(BenchScript, LeavesNoAreaAndNoProcess)
{
#if defined(K4_SANITIZED) || defined(K4_CROSS_BUILD)
    GTEST_SKIP() << "the benchmark runs its programs under valgrind: not in this build";
#endif
    if (!on_path("valgrind") || !on_path("strace") || !on_path("callgrind_annotate"))
        GTEST_SKIP() << "the benchmark needs valgrind and strace";
    if (::access(k4test::bin_path("k4-runner").c_str(), X_OK) != 0 ||
        ::access(k4test::bin_path("k4-floor").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the benchmark's programs are not built (K4_BENCH=OFF)";

    k4test::temp_dir work;
    const std::string log = work.write("created-areas", "");
    const std::string output = work.path() + "/output";
    k4test::temp_dir bin;
    make_bin_dir(bin, log);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string script = std::string(K4_SOURCE_DIR) + "/bench/wholerun.sh";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group, as a command started from a terminal
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("WHOLERUN_BIN", bin.path().c_str(), 1);
        ::execl("/bin/bash", "bash", script.c_str(), "1", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);

    const ending how = GetParam().how;
    if (how != ending::completes) {
        // Interrupted once the peers run and the areas are made and filled.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (k4test::read_file(output).find("== recorded:") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline && ::waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(20ms);
        if (how == ending::interrupt_group)
            ::kill(-pid, SIGINT);
        else
            ::kill(pid, SIGTERM);
    }
    int status = wait_for(pid, 300s);
    const std::string said = k4test::read_file(output);

    for (pid_t left : own_children()) {
        ADD_FAILURE() << "left running: " << left << " " << command_line(left);
        ::kill(left, SIGKILL);
        ::waitpid(left, nullptr, 0);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);

    std::istringstream keys(k4test::read_file(log));
    int made = 0;
    for (std::string key; std::getline(keys, key);) {
        made++;
        uint32_t k = static_cast<uint32_t>(std::stoul(key));
        if (k4test::segment_exists(k)) {
            ADD_FAILURE() << "ticket area " << k << " left behind";
            k4test::segment_guard gone(k);
        }
    }
    // Three areas, and the ticket-granting one made again before its runs.
    EXPECT_GE(made, 3) << said;
    ASSERT_TRUE(WIFEXITED(status)) << said;
    if (how == ending::completes) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        EXPECT_NE(said.find("== one whole run of each"), std::string::npos) << said;
    } else {
        EXPECT_EQ(WEXITSTATUS(status), how == ending::interrupt_group ? 130 : 143) << said;
    }
}

const ending_case endings[] = {
    {"Completes", ending::completes},
    {"InterruptedFromTheTerminal", ending::interrupt_group},
    {"Terminated", ending::terminate_script},
};

INSTANTIATE_TEST_SUITE_P(Endings, BenchScript, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<ending_case> &i) { return std::string(i.param.name); });

}  // namespace

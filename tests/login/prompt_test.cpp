// The password prompt on a terminal whatever happens while it is up: a stop
// (Ctrl-Z) gives the terminal back with echo on, and the resume turns echo
// off again and asks again; every signal that ends tktmgr leaves the
// terminal as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "login/terminal.h"

using login_terminal::alice_prompt;
using login_terminal::read_terminal;
using login_terminal::terminal_login;
using login_terminal::terminal_site;

namespace {

// Whether process `pid` is in `state` (as /proc shows it: 'T' stopped)
// within ten seconds.
bool reaches_state(pid_t pid, char state)
{
    for (int i = 0; i < 1000; i++) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The bytes tktmgr has read of its terminal so far (/proc's rchar: it reads
// nothing else while the prompt is up); -1 when it cannot be told.
long long bytes_read(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long n = -1;
    while (io >> name >> n)
        if (name == "rchar:")
            return n;
    return -1;
}

// What is typed at the prompt before a Ctrl-Z, one stop after the other at
// the same prompt.
struct before_stop {
    const char *why;
    std::string typed;
    bool handed_over;  // the terminal has given the bytes to tktmgr before the stop
};

}  // namespace

TEST(LoginPrompt, StopGivesTheTerminalBackAndTheResumeAsksAgain)
{
    const before_stop stops[] = {
        {"half a line, which the terminal's flush drops", "half typ", false},
        // ^D hands the line begun to the reader: only tktmgr can drop it now.
        {"half a line handed over with ^D", "half typ\x04", true},
    };
    const std::string password = "typed after the stop";
    terminal_site s(password);
    terminal_login t(s.site.env(*s.area), "alice");
    ASSERT_TRUE(t.started());
    std::string seen;
    ASSERT_TRUE(t.wait_for_prompt(&seen));
    pid_t job = t.tktmgr_pid();
    ASSERT_GT(job, 0);
    for (const before_stop &b : stops) {
        SCOPED_TRACE(b.why);
        long long before = bytes_read(job);
        t.type(b.typed);  // dropped: the password is typed anew after the resume
        if (b.handed_over) {
            bool taken = false;
            for (int i = 0; i < 1000 && !taken; i++) {  // only to catch a hang
                taken = bytes_read(job) >= before + 8;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(taken) << "tktmgr never read the bytes handed over";
        }
        t.type("\x1a");  // Ctrl-Z
        ASSERT_TRUE(reaches_state(job, 'T')) << "Ctrl-Z did not stop tktmgr";
        EXPECT_TRUE(t.echo_on()) << "echo must be back on while tktmgr is stopped";

        std::size_t from = seen.size();
        ASSERT_EQ(kill(job, SIGCONT), 0);
        ASSERT_TRUE(t.wait_for_prompt(&seen, from)) << "no prompt after the resume";
        EXPECT_FALSE(t.echo_on()) << "echo must be off again after the resume";
    }
    t.type(password + "\n");
    read_terminal(t.master, &seen, "", 60);
    EXPECT_TRUE(t.finish(false)) << seen;
    EXPECT_EQ(seen.find(password), std::string::npos) << seen;
    EXPECT_EQ(s.area->list().out.rfind("principal: alice@TEST.REALM\n", 0), 0u);
}

namespace {

struct ending_signal {
    const char *name;
    int sig;
};

void PrintTo(const ending_signal &c, std::ostream *os) { *os << c.name; }

// Signals from outside and faults alike: each ends tktmgr by default.
const ending_signal ending_signals[] = {
    {"Usr1", SIGUSR1},
    {"Alrm", SIGALRM},
    {"Usr2", SIGUSR2},
    {"Pipe", SIGPIPE},
    {"Vtalrm", SIGVTALRM},
    {"Term", SIGTERM},
    {"Hup", SIGHUP},
    {"Int", SIGINT},
    {"Quit", SIGQUIT},
    {"Xcpu", SIGXCPU},
    {"Realtime", SIGRTMIN + 3},
    {"RealtimeFirst", SIGRTMIN},
    {"RealtimeLast", SIGRTMAX},
    {"Segv", SIGSEGV},
    {"Abrt", SIGABRT},
};

class LoginPromptEnds : public ::testing::TestWithParam<ending_signal> {};

}  // namespace

TEST_P(LoginPromptEnds, TerminalGivenBack)
{
    const ending_signal &c = GetParam();
    terminal_site s("pw");
    k4test::env_list env = s.site.env(*s.area);
    // Under the address sanitizer the faults are the sanitizer's to report,
    // unless it is told to leave them to the program.
    const char *asan = std::getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":handle_segv=0");
    terminal_login t(env, "alice");
    ASSERT_TRUE(t.started());
    std::string seen;
    ASSERT_TRUE(t.wait_for_prompt(&seen));
    ASSERT_FALSE(t.echo_on());
    pid_t job = t.tktmgr_pid();
    ASSERT_GT(job, 0);
    ASSERT_EQ(kill(job, c.sig), 0);
    // The leader ends as tktmgr did; the terminal lives on with the master.
    int master = dup(t.master);
    ASSERT_GE(master, 0);
    EXPECT_FALSE(t.finish(false));
    EXPECT_TRUE(WIFSIGNALED(t.wstatus) && WTERMSIG(t.wstatus) == c.sig) << "wait status " << t.wstatus;
    termios now{};
    EXPECT_EQ(tcgetattr(master, &now), 0);
    EXPECT_NE(now.c_lflag & ECHO, 0u) << "echo left off";
    close(master);
}

INSTANTIATE_TEST_SUITE_P(, LoginPromptEnds, ::testing::ValuesIn(ending_signals),
                         [](const auto &tc) { return std::string(tc.param.name); });

// The dynamic linker binds a call into a shared library (the C++ runtime) at
// its first use, and saves every register on the stack meanwhile: once the
// password has been asked for, the registers may hold it or its key, so no
// call may be bound from then on (the linker's trace, on the terminal, shows
// none after the prompt, up to the program's end).
TEST(LoginPrompt, NoCallBoundOnceThePasswordIsAsked)
{
    const std::string password = "bound before the prompt";
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "the right password" : "a wrong password");
        terminal_site s(password);
        k4test::env_list env = s.site.env(*s.area);
        env.emplace_back("LD_DEBUG", "bindings");
        terminal_login t(env, "alice");
        ASSERT_TRUE(t.started());
        std::string seen;
        bool prompted = t.give_password(&seen, right ? password : "not alice's");
        read_terminal(t.master, &seen, "", 60);
        EXPECT_EQ(t.finish(!prompted), right) << seen;
        std::string after = seen.substr(std::min(seen.find(alice_prompt), seen.size()));
        after = after.substr(0, after.find("calling fini"));
        EXPECT_EQ(after.find("binding file"), std::string::npos) << after;
    }
    unsetenv("LD_DEBUG");
}

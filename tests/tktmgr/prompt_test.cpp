// The password prompt on a terminal whatever happens while it is up: a stop
// (Ctrl-Z) gives the terminal back with echo on, and the resume turns echo
// off again and asks again; every signal that ends tktmgr leaves the
// terminal as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "tktmgr/syscall_tracer.h"
#include "tktmgr/terminal.h"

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
    EXPECT_EQ(s.area->list().out.rfind(s.area->heading() + "principal: alice@TEST.REALM\n", 0), 0u);
}

namespace {

bool under_qemu() { return std::getenv("K4_UNDER_QEMU") != nullptr; }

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
    if (c.sig == SIGRTMAX && under_qemu())
        GTEST_SKIP() << "under qemu-user, which keeps the last real-time signals for itself: a guest can neither "
                        "send nor take SIGRTMAX; runs in every native build";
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

namespace {

struct ignored_signal {
    const char *why;
    int sig;
};

}  // namespace

// A signal the caller ignored stays ignored while the prompt is up: sent
// then, it neither ends the prompt nor shows.
TEST(LoginPrompt, ASignalTheCallerIgnoredIsLeftAlone)
{
    const ignored_signal cases[] = {
        {"SIGHUP, as nohup leaves it", SIGHUP},
        {"SIGINT, as sh leaves it for a job in the background", SIGINT},
    };
    for (const ignored_signal &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string password = "typed after the signal";
        terminal_site s(password);
        login_terminal::job_start how;
        how.ignored = c.sig;
        terminal_login t(s.site.env(*s.area), "alice", how);
        ASSERT_TRUE(t.started());
        std::string seen;
        ASSERT_TRUE(t.wait_for_prompt(&seen));
        ASSERT_EQ(kill(t.tktmgr_pid(), c.sig), 0);
        t.type(password + "\n");
        read_terminal(t.master, &seen, "", 60);
        EXPECT_TRUE(t.finish(false)) << seen;
        EXPECT_EQ(s.area->list().out.rfind(s.area->heading() + "principal: alice@TEST.REALM\n", 0), 0u);
    }
}

namespace {

// tktmgr login on a terminal, traced from its prompt on; the case is
// skipped where it cannot be traced.
struct traced_prompt {
    terminal_site s;
    terminal_login t;
    std::string seen;
    std::unique_ptr<login_terminal::syscall_tracer> tracer;

    traced_prompt(const std::string &password, const login_terminal::job_start &how)
        : s(password), t(s.site.env(*s.area), "alice", how)
    {
    }
    // Empty once tktmgr is traced at its prompt; otherwise why not.
    std::string trace_at_prompt()
    {
        if (!t.started() || !t.wait_for_prompt(&seen))
            return "no prompt";
        tracer = std::make_unique<login_terminal::syscall_tracer>(t.tktmgr_pid());
        return tracer->why_not();
    }
    // Runs tktmgr to the entry of its n-th read of the terminal from here.
    bool to_read(int n)
    {
        for (int i = 0; i < n; i++)
            if (!tracer->run_to(SYS_read, STDIN_FILENO))
                return false;
        return true;
    }
    bool logged_in() { return s.area->list().out.rfind(s.area->heading() + "principal: alice@TEST.REALM\n", 0) == 0; }
};

constexpr const char *qemu_skip = "under qemu-user, which gives its guests no ptrace; runs in every native build";

struct last_read_case {
    const char *why;
    int sig;
    bool ends;  // else stops, and once resumed logs in with the line read
};

}  // namespace

// A signal that comes while the line's last byte is read is acted on once
// the terminal is given back, before the login goes on: an ending one ends
// it, a stop stops it.
TEST(LoginPrompt, ASignalDuringTheLastReadIsActedOn)
{
    if (under_qemu())
        GTEST_SKIP() << qemu_skip;
    const last_read_case cases[] = {
        {"SIGTERM", SIGTERM, true},
        {"SIGTSTP", SIGTSTP, false},
    };
    for (const last_read_case &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string password = "pw";
        login_terminal::job_start how;
        how.resume_stops = true;
        traced_prompt p(password, how);
        std::string why = p.trace_at_prompt();
        if (why.rfind("ptrace", 0) == 0)
            GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        p.t.type(password + "\n");
        ASSERT_TRUE(p.to_read(static_cast<int>(password.size()) + 1)) << "tktmgr never read the line end";
        pid_t job = p.t.tktmgr_pid();
        ASSERT_EQ(kill(job, c.sig), 0);
        p.tracer->let_go();
        read_terminal(p.t.master, &p.seen, "", 60);
        EXPECT_EQ(p.t.finish(false), !c.ends) << p.seen << " wait status " << p.t.wstatus;
        EXPECT_EQ(p.logged_in(), !c.ends) << p.seen;
        if (c.ends)
            EXPECT_TRUE(WIFSIGNALED(p.t.wstatus) && WTERMSIG(p.t.wstatus) == c.sig) << "wait status " << p.t.wstatus;
        else
            EXPECT_NE(p.seen.find(login_terminal::job_stopped), std::string::npos) << p.seen;
    }
}

// An ending signal and a stop that come together end the prompt at once:
// stopping first would give the terminal to the shell for nothing and end
// only on the resume.
TEST(LoginPrompt, AnEndingSignalWinsOverAStopThatCameWithIt)
{
    if (under_qemu())
        GTEST_SKIP() << qemu_skip;
    login_terminal::job_start how;
    how.resume_stops = true;
    traced_prompt p("pw", how);
    std::string why = p.trace_at_prompt();
    if (why.rfind("ptrace", 0) == 0)
        GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    p.t.type("pw\n");
    ASSERT_TRUE(p.to_read(1));
    // Both come in while the byte is read, where signals are let through.
    pid_t job = p.t.tktmgr_pid();
    ASSERT_EQ(kill(job, SIGTSTP), 0);
    ASSERT_EQ(kill(job, SIGTERM), 0);
    p.tracer->let_go();
    read_terminal(p.t.master, &p.seen, "", 60);
    EXPECT_FALSE(p.t.finish(false));
    EXPECT_TRUE(WIFSIGNALED(p.t.wstatus) && WTERMSIG(p.t.wstatus) == SIGTERM) << "wait status " << p.t.wstatus;
    EXPECT_EQ(p.seen.find(login_terminal::job_stopped), std::string::npos) << "it stopped first:\n" << p.seen;
    EXPECT_FALSE(p.logged_in());
}

// The prompt is written only once echo is off: as it is written, whatever
// is typed in answer can no longer show.
TEST(LoginPrompt, EchoIsOffWhenThePromptIsWritten)
{
    if (under_qemu())
        GTEST_SKIP() << qemu_skip;
    const std::string password = "typed after the prompt";
    login_terminal::job_start how;
    how.held = true;
    terminal_site s(password);
    terminal_login t(s.site.env(*s.area), "alice", how);
    ASSERT_TRUE(t.started());
    pid_t job = t.wait_for_job();
    ASSERT_GT(job, 0);
    login_terminal::syscall_tracer tracer(job);
    if (!tracer.why_not().empty())
        GTEST_SKIP() << tracer.why_not();
    t.release();
    bool prompting = false;
    while (!prompting && tracer.run_to(SYS_write, STDERR_FILENO))
        prompting = tracer.memory(tracer.args()[1], tracer.args()[2]).find(alice_prompt) == 0;
    ASSERT_TRUE(prompting) << "tktmgr never wrote its prompt";
    EXPECT_FALSE(t.echo_on()) << "the prompt is written with echo still on";
    tracer.let_go();
    std::string seen;
    EXPECT_TRUE(t.give_password(&seen, password));
    read_terminal(t.master, &seen, "", 60);
    EXPECT_TRUE(t.finish(false)) << seen;
}

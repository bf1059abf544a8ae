// tktmgr login on a pseudo-terminal for the terminal tests: the program runs
// as a job of its own in the terminal's session, as under a shell with job
// control (so that Ctrl-Z stops it), in the foreground or in the background,
// and the test reads what the terminal shows, types on it and looks at its
// settings.
#ifndef K4_TESTS_TKTMGR_TERMINAL_H
#define K4_TESTS_TKTMGR_TERMINAL_H

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "support/harness.h"

namespace login_terminal {

using k4test::read_terminal;

constexpr const char *alice_prompt = "Password for alice@TEST.REALM: ";

// What the leader, the shell, says on the terminal when it sees its
// background job stop, just before it brings the job to the foreground.
constexpr const char *job_stopped = "[job stopped]";

// How the shell starts tktmgr: in the foreground, or in the background as
// `tktmgr login NAME &` does (the shell keeps the terminal); with one signal
// ignored, as `trap '' TTOU` or `nohup` leave one, or blocked.
struct job_start {
    bool background = false;
    // The shell's answer to a stop of its job: with it, the shell says
    // job_stopped and brings the job to the foreground, as `fg` does (always
    // for a job started in the background); without, the test resumes it.
    bool resume_stops = false;
    int ignored = 0;
    int blocked = 0;
    // The job waits for terminal_login::release() before it starts tktmgr,
    // so that a test can trace tktmgr from its first instruction.
    bool held = false;
};

// The session leader stands for the shell: it puts tktmgr in a process group
// of its own (in the terminal's foreground unless `how` says otherwise),
// waits for it, and ends as it did.
// hold_fd: where a held job waits for its byte.
[[noreturn]] inline void run_as_job(const std::string &slave_name, const std::string &program, const char *name,
                                    const job_start &how, int hold_fd)
{
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0)
        _exit(127);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // the fault cases leave no core file
    pid_t job = fork();
    if (job == 0) {
        std::signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
        setpgid(0, 0);
        if (!how.background)
            tcsetpgrp(0, getpid());
        // Every signal as a fresh login shell's job has it, not as the test
        // program left it (it ignores SIGPIPE).
        for (int sig = 1; sig < NSIG; sig++)
            std::signal(sig, SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        if (how.ignored != 0)
            std::signal(how.ignored, SIG_IGN);
        if (how.blocked != 0)
            sigaddset(&mask, how.blocked);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        char go = 0;
        if (how.held && read(hold_fd, &go, 1) != 1)
            _exit(127);
        execl(program.c_str(), program.c_str(), "login", name, static_cast<char *>(nullptr));
        _exit(127);
    }
    std::signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal on from the background
    if (job > 0)
        setpgid(job, job);  // before the leader acts on the job's group
    int wstatus = 0;
    bool resume = how.background || how.resume_stops;
    while (job > 0) {
        if (waitpid(job, &wstatus, resume ? WUNTRACED : 0) < 0)
            continue;
        if (!WIFSTOPPED(wstatus))
            break;
        resume = how.resume_stops;
        // The terminal back, as a shell takes it, then to the job again.
        const std::string line = std::string(job_stopped) + "\n";
        if (tcsetpgrp(0, getpgrp()) != 0 || write(1, line.data(), line.size()) < 0 || tcsetpgrp(0, job) != 0 ||
            kill(-job, SIGCONT) != 0)
            _exit(126);
    }
    if (job > 0 && WIFSIGNALED(wstatus)) {
        std::signal(WTERMSIG(wstatus), SIG_DFL);
        kill(getpid(), WTERMSIG(wstatus));
    }
    _exit(job > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 127);
}

// tktmgr login NAME on a fresh pseudo-terminal as its controlling terminal
// (standard input, output and error), with the site's environment.
struct terminal_login {
    int master = -1;
    pid_t pid = -1;  // the session leader; tktmgr is the foreground group
    int wstatus = 0;
    int go = -1;  // a held job's byte goes here

    terminal_login(const k4test::env_list &env, const char *name, const job_start &how = {})
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        int hold[2] = {-1, -1};
        if (how.held && pipe2(hold, O_CLOEXEC) != 0)
            return;
        std::string slave_name = ptsname(master);
        for (const auto &[n, value] : env)
            setenv(n.c_str(), value.c_str(), 1);
        std::string program = k4test::bin_path("tktmgr");
        pid = fork();
        if (pid == 0)
            run_as_job(slave_name, program, name, how, hold[0]);
        if (hold[0] >= 0)
            close(hold[0]);
        go = hold[1];
    }
    ~terminal_login()
    {
        // A test that stopped half-way: the leader's end hangs tktmgr up.
        if (pid > 0 && master >= 0)
            finish(true);
    }
    terminal_login(const terminal_login &) = delete;
    terminal_login &operator=(const terminal_login &) = delete;

    // A held job: starts tktmgr.
    void release()
    {
        EXPECT_EQ(write(go, "g", 1), 1);
        close(go);
        go = -1;
    }
    // The process id of the foreground job once the leader has made it
    // (tktmgr's, or the held job's that becomes tktmgr); -1 (a test
    // failure) when none came within thirty seconds.
    pid_t wait_for_job() const
    {
        for (int i = 0; i < 3000; i++) {
            pid_t job = tcgetpgrp(master);
            if (job > 0 && job != pid)
                return job;
            poll(nullptr, 0, 10);
        }
        ADD_FAILURE() << "the leader never made its job";
        return -1;
    }

    bool started() const { return master >= 0 && pid > 0; }
    // The process id of tktmgr: the terminal's foreground group is its own.
    pid_t tktmgr_pid() const { return tcgetpgrp(master); }
    // Whether the terminal echoes what is typed now.
    bool echo_on() const
    {
        termios now{};
        EXPECT_EQ(tcgetattr(master, &now), 0);
        return (now.c_lflag & ECHO) != 0;
    }
    // Waits for alice's password prompt, shown at `from` or after; false (a
    // test failure) when none came.
    bool wait_for_prompt(std::string *seen, std::size_t from = 0) const
    {
        bool prompted = read_terminal(master, seen, alice_prompt, 30, from);
        EXPECT_TRUE(prompted) << *seen;
        return prompted;
    }
    // Types text on the terminal.
    void type(const std::string &text) const
    {
        EXPECT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Waits for alice's password prompt and types the password with a line
    // end; false (a test failure) when no prompt came.
    bool give_password(std::string *seen, const std::string &password) const
    {
        bool prompted = wait_for_prompt(seen);
        if (prompted) {
            // Echo must be off by now: turning it off later flushes the
            // input, and the password typed with it.
            EXPECT_FALSE(echo_on()) << "echo still on after the prompt";
            type(password + "\n");
        }
        return prompted;
    }
    // Waits for the end (killing it when `kill_first`, or when it has not
    // ended within two minutes: a hang); true when it exited 0.
    bool finish(bool kill_first)
    {
        if (kill_first)
            kill(pid, SIGKILL);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "tktmgr login did not end";
                kill(pid, SIGKILL);
                deadline = std::chrono::steady_clock::time_point::max();
            }
            poll(nullptr, 0, 10);
        }
        close(master);
        master = -1;
        if (go >= 0)
            close(go);
        go = -1;
        return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    }
};

// TEST.REALM with alice, its KDC started with `kdc_switches`, an area.
struct terminal_site {
    k4test::site site;
    std::unique_ptr<k4test::ticket_area> area;

    terminal_site(const std::string &password, const std::vector<std::string> &kdc_switches = {})
    {
        site.add_realm("TEST.REALM");
        site.add_user("alice", "", "TEST.REALM", password);
        EXPECT_TRUE(site.start_kdcs(kdc_switches));
        area = std::make_unique<k4test::ticket_area>(site.env());
    }
    std::string port() { return std::to_string(site.kdc_port()); }
};

}  // namespace login_terminal

#endif

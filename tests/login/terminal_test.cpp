// tktmgr login on a terminal: it prompts, turns echo off while the password
// is typed, nothing of the password comes back on the terminal, and it says
// whom it waits for as the KDC exchange starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <memory>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/harness.h"

namespace {

// Reads what the terminal shows until `needle` appears, the program ends
// (EIO on the master) or the deadline passes.
bool read_until(int master, std::string *seen, const std::string &needle, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!needle.empty() && seen->find(needle) != std::string::npos)
            return true;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return needle.empty();
        seen->append(buf, static_cast<std::size_t>(n));
    }
    return false;
}

// tktmgr login NAME on a fresh pseudo-terminal as its controlling terminal
// (standard input, output and error), with the site's environment.
struct terminal_login {
    int master = -1;
    pid_t pid = -1;

    terminal_login(const k4test::env_list &env, const char *name)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        std::string slave_name = ptsname(master);
        for (const auto &[n, value] : env)
            setenv(n.c_str(), value.c_str(), 1);
        std::string program = k4test::bin_path("tktmgr");
        pid = fork();
        if (pid == 0) {
            setsid();
            int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
            if (slave < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0)
                _exit(127);
            execl(program.c_str(), program.c_str(), "login", name, static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    bool started() const { return master >= 0 && pid > 0; }
    // Waits for alice's password prompt and types the password with a line
    // end; false (a test failure) when no prompt came.
    bool give_password(std::string *seen, const std::string &password) const
    {
        bool prompted = read_until(master, seen, "Password for alice@TEST.REALM: ", 30);
        EXPECT_TRUE(prompted) << *seen;
        std::string line = password + "\n";
        if (prompted) {
            // Echo must be off by now: turning it off later flushes the
            // input, and the password typed with it.
            termios now{};
            EXPECT_EQ(tcgetattr(master, &now), 0);
            EXPECT_EQ(now.c_lflag & ECHO, 0u) << "echo still on after the prompt";
            EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        return prompted;
    }
    // Waits for the end (killing it when `kill_first`); true when it exited 0.
    bool finish(bool kill_first)
    {
        int wstatus = 0;
        if (kill_first)
            kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        close(master);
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

}  // namespace

TEST(LoginTerminal, PromptsAndDoesNotEcho)
{
    const std::string password = "typed at the terminal";
    terminal_site s(password);
    terminal_login t(s.site.env(*s.area), "alice");
    ASSERT_TRUE(t.started());
    std::string seen;
    bool prompted = t.give_password(&seen, password);
    read_until(t.master, &seen, "", 60);
    EXPECT_TRUE(t.finish(!prompted)) << seen;
    EXPECT_EQ(seen.find(password), std::string::npos) << seen;
    // Before the exchange it says whom it waits for.
    EXPECT_NE(seen.find("waiting for the KDC of TEST.REALM at kdc1.test.realm:" + s.port() + "...\r\n"),
              std::string::npos)
        << seen;
    EXPECT_EQ(s.area->list().out.rfind("principal: alice@TEST.REALM\n", 0), 0u);
}

// A silent KDC: the terminal shows whom it waits for as the wait starts,
// and at the end the realm, the host asked and how long it waited.
TEST(LoginTerminal, SilentKdcIsNamedAsTheWaitStartsAndEnds)
{
    terminal_site s("pw", {"--silent"});
    const std::string port = s.port();
    const std::string address = s.site.kdcs().front().address;
    terminal_login t(s.site.env(*s.area), "alice");
    ASSERT_TRUE(t.started());
    std::string seen;
    bool prompted = t.give_password(&seen, "pw");
    // Before the 24 seconds of the KDC's exchange are over: the line comes
    // first, the failure only after it.
    EXPECT_TRUE(read_until(t.master, &seen, "waiting for the KDC of TEST.REALM at kdc1.test.realm:" + port + "...\r\n",
                           20))
        << seen;
    EXPECT_EQ(seen.find("login failed"), std::string::npos) << seen;
    read_until(t.master, &seen, "", 90);
    EXPECT_FALSE(t.finish(!prompted)) << seen;
    std::smatch m;
    static const std::regex last("tktmgr: login failed: no answer from the KDC of TEST\\.REALM: asked "
                                 "kdc1\\.test\\.realm \\(([0-9.]+):([0-9]+)\\) and waited ([0-9]+) s; check "
                                 "that the KDC runs there, on that UDP port, and answers from that address\r\n$");
    ASSERT_TRUE(std::regex_search(seen, m, last)) << seen;
    EXPECT_EQ(m[1].str(), address);
    EXPECT_EQ(m[2].str(), port);
    EXPECT_GE(std::stoi(m[3].str()), 24) << "six waits of four seconds";
}

// tktmgr login on a terminal: it prompts, turns echo off while the password
// is typed, and nothing of the password comes back on the terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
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

}  // namespace

TEST(LoginTerminal, PromptsAndDoesNotEcho)
{
    const std::string password = "typed at the terminal";
    k4test::site site;
    site.add_realm("TEST.REALM");
    site.add_user("alice", "", "TEST.REALM", password);
    ASSERT_TRUE(site.start_kdcs());
    k4test::ticket_area area(site.env());

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    for (const auto &[name, value] : site.env(area))
        setenv(name.c_str(), value.c_str(), 1);
    std::string program = k4test::bin_path("tktmgr");

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0)
            _exit(127);
        execl(program.c_str(), program.c_str(), "login", "alice", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    bool prompted = read_until(master, &seen, "Password for alice@TEST.REALM: ", 30);
    EXPECT_TRUE(prompted) << seen;
    if (prompted) {
        std::string line = password + "\n";
        EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    read_until(master, &seen, "", 60);
    int wstatus = 0;
    if (!prompted)
        kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << seen;
    EXPECT_EQ(seen.find(password), std::string::npos) << seen;
    EXPECT_EQ(area.list().out.rfind("principal: alice@TEST.REALM\n", 0), 0u);
}

// tktmgr login on a terminal: it prompts, turns echo off while the password
// is typed, nothing of the password comes back on the terminal, and it says
// whom it waits for as the KDC exchange starts.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "tktmgr/terminal.h"

using login_terminal::read_terminal;
using login_terminal::terminal_login;
using login_terminal::terminal_site;

TEST(LoginTerminal, PromptsAndDoesNotEcho)
{
    const std::string password = "typed at the terminal";
    terminal_site s(password);
    terminal_login t(s.site.env(*s.area), "alice");
    ASSERT_TRUE(t.started());
    std::string seen;
    bool prompted = t.give_password(&seen, password);
    read_terminal(t.master, &seen, "", 60);
    EXPECT_TRUE(t.finish(!prompted)) << seen;
    EXPECT_EQ(seen.find(password), std::string::npos) << seen;
    // Before the exchange it says whom it waits for.
    EXPECT_NE(seen.find("waiting for the KDC of TEST.REALM at kdc1.test.realm:" + s.port() + "...\r\n"),
              std::string::npos)
        << seen;
    EXPECT_EQ(s.area->list().out.rfind(s.area->heading() + "principal: alice@TEST.REALM\n", 0), 0u);
    // And after it, what it got: the line does not end with the wait.
    static const std::regex got(
        "\\.\\.\\.\r\ngot a ticket-granting ticket for alice@TEST\\.REALM, valid until "
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [^ ]+ "
        "\\(lifetime [0-9]+h[0-9]{2}m\\)\r\n$");
    EXPECT_TRUE(std::regex_search(seen, got)) << seen;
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
    const std::string waiting = "waiting for the KDC of TEST.REALM at kdc1.test.realm:" + port + "...\r\n";
    EXPECT_TRUE(read_terminal(t.master, &seen, waiting, 20)) << seen;
    EXPECT_EQ(seen.find("login failed"), std::string::npos) << seen;
    read_terminal(t.master, &seen, "", 90);
    EXPECT_FALSE(t.finish(!prompted)) << seen;
    std::smatch m;
    static const std::regex last(
        "tktmgr: login failed: no answer from the KDC of TEST\\.REALM: asked "
        "kdc1\\.test\\.realm \\(([0-9.]+):([0-9]+)\\) and waited ([0-9]+) s; check "
        "that the KDC runs there, on that UDP port, and answers from that address\r\n$");
    ASSERT_TRUE(std::regex_search(seen, m, last)) << seen;
    EXPECT_EQ(m[1].str(), address);
    EXPECT_EQ(m[2].str(), port);
    EXPECT_GE(std::stoi(m[3].str()), 24) << "six waits of four seconds";
}

namespace {

struct background_case {
    const char *why;
    login_terminal::job_start how;
    bool stops;  // else refuses
};

}  // namespace

// Started in the background, tktmgr login leaves the terminal to the
// foreground program: it stops before it touches it, as a background job
// does, and asks once `fg` brings it back; where it cannot stop (SIGTTOU
// ignored or blocked, so the terminal driver would let it through) it
// refuses and says what to do, the terminal's echo and input untouched.
TEST(LoginTerminal, InTheBackgroundItStopsOrRefuses)
{
    using login_terminal::job_start;
    const background_case cases[] = {
        {"SIGTTOU left to its default", {true, false, 0, 0, false}, true},
        {"SIGTTOU ignored", {true, false, SIGTTOU, 0, false}, false},
        {"SIGTTOU blocked", {true, false, 0, SIGTTOU, false}, false},
    };
    const std::string refusal =
        "tktmgr: login failed: the terminal is another job's, and this one may not stop to "
        "wait for it; run tktmgr login in the foreground\r\n";
    for (const background_case &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string password = "typed once in the foreground";
        terminal_site s(password);
        terminal_login t(s.site.env(*s.area), "alice", c.how);
        ASSERT_TRUE(t.started());
        std::string seen;
        if (c.stops) {
            ASSERT_TRUE(t.wait_for_prompt(&seen));
            EXPECT_EQ(seen.find(login_terminal::job_stopped), 0u) << "it asked before it stopped:\n" << seen;
            EXPECT_FALSE(t.echo_on());
            t.type(password + "\n");
            read_terminal(t.master, &seen, "", 60);
            EXPECT_TRUE(t.finish(false)) << seen;
            EXPECT_EQ(s.area->list().out.rfind(s.area->heading() + "principal: alice@TEST.REALM\n", 0), 0u);
            continue;
        }
        read_terminal(t.master, &seen, "", 60);
        EXPECT_TRUE(t.echo_on()) << "echo was turned off from the background";
        int master = dup(t.master);
        EXPECT_FALSE(t.finish(false));
        EXPECT_EQ(seen, refusal);
        EXPECT_TRUE(WIFEXITED(t.wstatus) && WEXITSTATUS(t.wstatus) == 1) << "wait status " << t.wstatus;
        termios now{};
        EXPECT_EQ(tcgetattr(master, &now), 0);
        EXPECT_NE(now.c_lflag & ECHO, 0u) << "echo left off";
        close(master);
    }
}

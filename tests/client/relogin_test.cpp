// A login made while a program waits for the KDC, end to end: the client
// and tktmgr get let go of the area while they wait, and the ticket they
// then get belongs to the login that was replaced, so it must not land in
// the new one. The KDC they ask, the only one they know, is held (stopped)
// until the new login is in, so the order is certain however slowly the
// login runs; the login goes to the realm's other KDC.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/road.h"

using k4test::run_result;

namespace {

// TEST.REALM with two KDCs, alice and bob, the quendel server; alice is
// logged in.
class Relogin : public road::site_fixture {
protected:
    void describe() override
    {
        s.add_realm("TEST.REALM", 2);
        s.add_user("alice", "", "TEST.REALM", "alice-password");
        s.add_user("bob", "", "TEST.REALM", "bob-password");
        srv = &s.add_server("SERVER.TEST.LOCAL", "TEST.REALM");
    }
    void SetUp() override { ASSERT_TRUE(start()); }

    // The environment of a program that knows only `kdc`: one that must
    // not turn to another KDC while the held one keeps it waiting (it would
    // get its ticket there before the new login is in), or must not wait
    // for the held one.
    k4test::env_list knowing_only(const k4test::kdc_host &kdc)
    {
        std::string conf = "TEST.REALM\nTEST.REALM " + kdc.hostname + "\n";
        k4test::env_list e = env();
        e.emplace_back("KRB_CONF", s.dir().write(kdc.hostname + ".conf", conf));
        return e;
    }
};

// The inodes of the sockets process `pid` holds open.
std::set<std::string> socket_inodes(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0 && target.back() == ']')
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Whether a datagram waits, unread, in a UDP socket of process `pid`
// (/proc/net/udp shows each socket's receive queue and inode). The socket
// is found by its inode, not its address: the kernel shows the address in
// its own byte order, which a test under an emulator of another does not
// share.
bool datagram_waits(pid_t pid)
{
    std::set<std::string> inodes = socket_inodes(pid);
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line);  // the column names
    while (std::getline(udp, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        std::size_t colon = queues.find(':');
        if (colon != std::string::npos && inodes.count(inode) != 0 &&
            std::stoul(queues.substr(colon + 1), nullptr, 16) > 0)
            return true;
    }
    return false;
}

// A program that fetches a service ticket with the area's ticket-granting
// ticket, and what it says when the area holds another login by the time
// the ticket comes.
struct waiter {
    const char *name;
    std::string program;
    std::vector<std::string> args;
    bool traces;  // the client's traces name the refused save
};

struct relogin_case {
    const char *why;
    std::string principal, password;
    std::string greeting;  // what the server says to the next run
};

TEST_F(Relogin, ALoginWhileAProgramWaitsKeepsOnlyItsOwnTickets)
{
    const waiter waiters[] = {
        {"the client", "quendel-client", {"server", "42"}, true},
        {"tktmgr get", "tktmgr", {"get", "quendel.server"}, false},
    };
    const relogin_case cases[] = {
        {"another principal", "bob@TEST.REALM", "bob-password", "Hello bob@TEST.REALM, you are authenticated."},
        {"the same principal anew", "alice@TEST.REALM", "alice-password", road::greeting},
    };
    std::string refused_by_get = "tktmgr: get failed: the ticket area with key " + area->env_value() +
                                 " holds another login now than the one that asked; nothing was saved; ask again "
                                 "with: tktmgr get quendel.server\r\n";
    std::string refused_by_client = road::cannot("Don't have ticket granting ticket (get_ad_tkt)");
    refused_by_client.insert(refused_by_client.size() - 1, "\r");  // the terminal's line end
    k4test::kdc_host &held = *s.kdcs_of("TEST.REALM").front();
    k4test::env_list held_only = knowing_only(held), second_only = knowing_only(*s.kdcs_of("TEST.REALM").back());
    for (const waiter &w : waiters) {
        for (const relogin_case &c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", then " + c.why);
            run_result first = area->login("alice@TEST.REALM", "alice-password");
            ASSERT_EQ(first.status, 0) << first.err;

            // Its request waits in the held KDC's socket: it has read the
            // ticket-granting ticket and let go of the area.
            ASSERT_EQ(::kill(held.process->pid(), SIGSTOP), 0);
            auto waiting = k4test::background_program::on_terminal(w.program, w.args, held_only);
            bool asked = false;
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // only to catch a hang
            while (!(asked = datagram_waits(held.process->pid())) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            run_result relogin = area->login(c.principal, c.password, second_only);
            ASSERT_EQ(::kill(held.process->pid(), SIGCONT), 0);
            ASSERT_TRUE(asked) << "the held KDC was never asked";
            ASSERT_EQ(relogin.status, 0) << relogin.err;

            waiting->wait_for_terminal("", 60);
            EXPECT_EQ(waiting->end_with(SIGKILL), 1) << waiting->terminal_text();
            const std::string &shown = waiting->terminal_text();
            if (w.traces) {
                EXPECT_NE(shown.find("save_credentials: the ticket area holds another login now\r\n"),
                          std::string::npos)
                    << shown;
                EXPECT_NE(shown.find(refused_by_client), std::string::npos) << shown;
                EXPECT_EQ(shown.find("The server says:"), std::string::npos) << shown;
            } else {
                EXPECT_NE(shown.find(refused_by_get), std::string::npos) << shown;
            }

            run_result list = area->list();
            EXPECT_EQ(list.out.rfind(area->heading() + "principal: " + c.principal + "\n", 0), 0u) << list.out;
            EXPECT_EQ(list.out.find("quendel"), std::string::npos) << "the old login's ticket was saved:\n" << list.out;
            EXPECT_EQ(area->sema(), 0);

            run_result next = client();
            EXPECT_EQ(next.status, 0) << next.out << next.err;
            EXPECT_NE(next.out.find(c.greeting), std::string::npos) << next.out;
        }
    }
}

}  // namespace

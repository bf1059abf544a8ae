// A login made while a program waits for the KDC, end to end: the client
// and tktmgr get let go of the area while they wait, and the ticket they
// then get belongs to the login that was replaced, so it must not land in
// the new one. The KDC they ask is held (stopped) until the new login is in,
// so the order is certain; the login goes to the realm's other KDC.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

    // The configuration of a program that must not wait for the held KDC.
    k4test::env_list second_kdc_only()
    {
        std::string conf = "TEST.REALM\nTEST.REALM " + s.kdcs_of("TEST.REALM").back()->hostname + "\n";
        return {{"KRB_CONF", s.dir().write("second.conf", conf)}};
    }
};

// Whether a datagram waits, unread, in the socket of the UDP peer at
// address:port (/proc/net/udp shows each socket's receive queue, the
// address as its four bytes in memory and the port as a number, in hex).
bool datagram_waits(const std::string &address, uint16_t port)
{
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1)
        return false;
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line);  // the column names
    while (std::getline(udp, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues;
        row >> slot >> local >> remote >> state >> queues;
        std::size_t colon = local.find(':'), queue_colon = queues.find(':');
        if (colon == std::string::npos || queue_colon == std::string::npos)
            continue;
        if (static_cast<uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16)) == a.s_addr &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
            std::stoul(queues.substr(queue_colon + 1), nullptr, 16) > 0)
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
    for (const waiter &w : waiters) {
        for (const relogin_case &c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", then " + c.why);
            run_result first = area->login("alice@TEST.REALM", "alice-password");
            ASSERT_EQ(first.status, 0) << first.err;

            // Its request waits in the held KDC's socket: it has read the
            // ticket-granting ticket and let go of the area.
            ASSERT_EQ(::kill(held.process->pid(), SIGSTOP), 0);
            auto waiting = k4test::background_program::on_terminal(w.program, w.args, env());
            bool asked = false;
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // only to catch a hang
            while (!(asked = datagram_waits(held.address, s.kdc_port())) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            run_result relogin = area->login(c.principal, c.password, second_kdc_only());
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

// A login made while the client waits for the KDC, end to end: the client
// lets go of the area while it waits, and the ticket it then gets belongs to
// the login that was replaced, so it must not land in the new one. The KDC
// the client asks is held (stopped) until the new login is in, so the order
// is certain; the login goes to the realm's other KDC.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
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

    k4test::peer_process &held_kdc() { return *s.kdcs_of("TEST.REALM").front()->process; }
    // The configuration of a program that must not wait for the held KDC.
    k4test::env_list second_kdc_only()
    {
        std::string conf = "TEST.REALM\nTEST.REALM " + s.kdcs_of("TEST.REALM").back()->hostname + "\n";
        return {{"KRB_CONF", s.dir().write("second.conf", conf)}};
    }
};

struct relogin_case {
    const char *why;
    std::string principal, password;
    std::string greeting;  // what the server says to the next run
};

TEST_F(Relogin, ALoginWhileTheClientWaitsKeepsOnlyItsOwnTickets)
{
    const relogin_case cases[] = {
        {"another principal", "bob@TEST.REALM", "bob-password", "Hello bob@TEST.REALM, you are authenticated."},
        {"the same principal anew", "alice@TEST.REALM", "alice-password", road::greeting},
    };
    for (const relogin_case &c : cases) {
        SCOPED_TRACE(c.why);
        run_result first = area->login("alice@TEST.REALM", "alice-password");
        ASSERT_EQ(first.status, 0) << first.err;

        ASSERT_EQ(::kill(held_kdc().pid(), SIGSTOP), 0);
        auto waiting = k4test::background_program::on_terminal("quendel-client", {"server", "42"}, env());
        bool asked = waiting->wait_for_terminal("Waiting for reply...", 30);
        run_result relogin = area->login(c.principal, c.password, second_kdc_only());
        ASSERT_EQ(::kill(held_kdc().pid(), SIGCONT), 0);
        ASSERT_TRUE(asked) << waiting->terminal_text();
        ASSERT_EQ(relogin.status, 0) << relogin.err;

        waiting->wait_for_terminal("", 60);
        EXPECT_EQ(waiting->end_with(SIGKILL), 1) << waiting->terminal_text();
        const std::string &shown = waiting->terminal_text();
        EXPECT_NE(shown.find("save_credentials: the ticket area holds another login now\r\n"), std::string::npos)
            << shown;
        std::string refused = road::cannot("Don't have ticket granting ticket (get_ad_tkt)");
        refused.insert(refused.size() - 1, "\r");  // the terminal's line end
        EXPECT_NE(shown.find(refused), std::string::npos) << shown;
        EXPECT_EQ(shown.find("The server says:"), std::string::npos) << shown;

        run_result list = area->list();
        EXPECT_EQ(list.out.rfind(area->heading() + "principal: " + c.principal + "\n", 0), 0u) << list.out;
        EXPECT_EQ(list.out.find("quendel"), std::string::npos) << "the old login's ticket was saved:\n" << list.out;
        EXPECT_EQ(area->sema(), 0);

        run_result next = client();
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_NE(next.out.find(c.greeting), std::string::npos) << next.out;
    }
}

}  // namespace

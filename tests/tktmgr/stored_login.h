// A ticket area filled as if alice had logged in, without a KDC: its first
// ticket any service, issued when the test says, so that a test can make a
// login that has expired or one without a ticket-granting ticket. Used by
// the tests of tktmgr get and of the remedies.
#ifndef K4_TESTS_TKTMGR_STORED_LOGIN_H
#define K4_TESTS_TKTMGR_STORED_LOGIN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "support/harness.h"

namespace login_test {

// The area of `area` holds alice@`realm` and one ticket for
// `service`.`instance`@`realm`, issued at `issued` for `lifetime` units.
// Written in a child, so that the test process never holds the area.
inline void store_login(const k4test::ticket_area &area, const char *realm, const char *service, const char *instance,
                        int32_t issued, int lifetime)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KERBEROS_TICKETS", area.env_value().c_str(), 1);
        k4::des_cblock session = {1, 2, 3, 4, 5, 6, 7, 8};
        k4::KTEXT_ST ticket{};
        ticket.length = 56;
        int r = k4::tf_replace("alice", "", service, instance, realm, session, lifetime, 1, &ticket, issued);
        _exit(r == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the area could not be filled";
}

}  // namespace login_test

#endif

// Requests for the replay caches' tests, read by krb_rd_req on a clock the
// test moves: one client's authenticators told apart by their time,
// sub-second byte and checksum, sealed in the quendel service's key.
#ifndef K4_TESTS_MESSAGES_REPLAY_FIXTURE_H
#define K4_TESTS_MESSAGES_REPLAY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kerberos/server.h"
#include "messages/fixture.h"
#include "support/requests.h"

namespace replay_fixture {

inline int32_t clock_seconds = msgs::clock_now;

inline void moving_clock(k4::timeb *b)
{
    b->time = clock_seconds;
    b->millitm = 0;
    b->timezone = 0;
    b->dstflag = 0;
}

inline const uint32_t start = static_cast<uint32_t>(msgs::clock_now);

// One client's authenticator: its time, sub-second byte and checksum.
struct stamp {
    uint32_t time;
    uint8_t usec;
    uint32_t checksum = 1;
};

inline k4::ap_ticket_fields ticket_of(const char *name, const char *instance, const char *realm)
{
    k4::ap_ticket_fields t{};
    std::strcpy(t.pname, name);
    std::strcpy(t.pinst, instance);
    std::strcpy(t.prealm, realm);
    std::memcpy(t.session, msgs::new_key.data(), 8);
    t.life = 96;
    t.issue = start - 2000;  // so that a clock stepped back finds it issued in the past
    std::strcpy(t.service, "quendel");
    std::strcpy(t.sinstance, "server");
    return t;
}

// The moving clock at start, the built-in cache empty and back at its
// default bound, for the life of the test.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = k4::set_clock_source(moving_clock);
        clock_seconds = msgs::clock_now;
        k4::krb_set_replay_cache(nullptr, nullptr);
    }
    void TearDown() override
    {
        k4::krb_set_replay_cache(nullptr, nullptr);
        ASSERT_EQ(k4::krb_set_replay_cache_limit(k4::K4_REPLAY_DEFAULT_LIMIT), 0);
        k4::set_clock_source(saved_);
    }

    // The request of the ticket's client with that stamp.
    std::unique_ptr<k4::KTEXT_ST> request(const k4::ap_ticket_fields &t, stamp s)
    {
        k4::ap_authent_fields a = k4test::authent_of(t, s.checksum);
        a.time = s.time;
        a.usec = s.usec;
        return k4test::seal_request(t, a, key_.key, key_.kvno, "R");
    }

    int read(const k4::KTEXT_ST *req)
    {
        if (req == nullptr)
            return -1;
        k4::AUTH_DAT ad{};
        return k4::krb_rd_req(req, &key_, k4::in_addr{}, &ad);
    }
    int read(stamp s) { return read(request(joe_, s).get()); }

    k4::clock_source saved_ = nullptr;
    k4::service_key key_ = msgs::quendel_key("R");
    k4::ap_ticket_fields joe_ = ticket_of("joe", "", "R");
};

}  // namespace replay_fixture

#endif

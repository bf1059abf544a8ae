// The replay cache behind krb_rd_req, on a clock the test moves: the same
// authenticator is refused within the skew window; the cache keeps the
// last 1024 accepted ones, the oldest going first when it is full; entries
// further than the window from the clock are dropped.
#include <gtest/gtest.h>

#include <memory>

#include "kerberos/replay.h"
#include "kerberos/server.h"
#include "msgs/fixture.h"
#include "support/requests.h"

namespace {

int32_t clock_seconds = msgs::clock_now;

void moving_clock(k4::timeb *b)
{
    b->time = clock_seconds;
    b->millitm = 0;
    b->timezone = 0;
    b->dstflag = 0;
}

class ReplayCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = k4::set_clock_source(moving_clock);
        clock_seconds = msgs::clock_now;
        k4::krb_set_replay_cache(nullptr, nullptr);
        key_ = msgs::quendel_key("R");
        std::strcpy(ticket_.pname, "joe");
        std::strcpy(ticket_.prealm, "R");
        std::memcpy(ticket_.session, msgs::new_key.data(), 8);
        ticket_.life = 96;
        ticket_.issue = static_cast<uint32_t>(msgs::clock_now);
        std::strcpy(ticket_.service, "quendel");
        std::strcpy(ticket_.sinstance, "server");
    }
    void TearDown() override
    {
        k4::krb_set_replay_cache(nullptr, nullptr);
        k4::set_clock_source(saved_);
    }

    // krb_rd_req on joe's authenticator of time t and sub-second byte usec.
    int read(uint32_t t, uint8_t usec)
    {
        k4::ap_authent_fields a = k4test::authent_of(ticket_, 1);
        a.time = t;
        a.usec = usec;
        auto req = k4test::seal_request(ticket_, a, key_.key, key_.kvno, "R");
        if (req == nullptr)
            return -1;
        k4::AUTH_DAT ad{};
        return k4::krb_rd_req(req.get(), &key_, k4::in_addr{}, &ad);
    }

    k4::clock_source saved_ = nullptr;
    k4::service_key key_{};
    k4::ap_ticket_fields ticket_{};
};

TEST_F(ReplayCache, FullCacheLetsTheOldestGo)
{
    const uint32_t now = static_cast<uint32_t>(msgs::clock_now);
    // 1024 distinct authenticators: four seconds of every sub-second byte.
    for (uint32_t i = 0; i < k4::REPLAY_SLOTS; i++)
        ASSERT_EQ(read(now - i / 256, static_cast<uint8_t>(i % 256)), 0) << i;
    EXPECT_EQ(k4::replay_cache_size(), k4::REPLAY_SLOTS);
    EXPECT_EQ(read(now, 0), k4::RD_AP_REPEAT) << "all 1024 are kept";
    EXPECT_EQ(read(now - 3, 255), k4::RD_AP_REPEAT);

    ASSERT_EQ(read(now - 4, 0), 0) << "the 1025th takes the oldest one's place";
    EXPECT_EQ(k4::replay_cache_size(), k4::REPLAY_SLOTS);
    EXPECT_EQ(read(now, 1), k4::RD_AP_REPEAT) << "the second oldest is kept";
    EXPECT_EQ(read(now - 4, 0), k4::RD_AP_REPEAT);
    EXPECT_EQ(read(now, 0), 0) << "the oldest is gone";
}

TEST_F(ReplayCache, EntriesOutsideTheWindowAreDropped)
{
    const uint32_t now = static_cast<uint32_t>(msgs::clock_now);
    ASSERT_EQ(read(now, 7), 0);
    ASSERT_EQ(read(now - 300, 7), 0);
    EXPECT_EQ(k4::replay_cache_size(), 2u);

    clock_seconds += 1;  // now - 300 is 301 seconds old
    EXPECT_EQ(read(now - 300, 7), k4::RD_AP_TIME) << "refused on its time before the cache is asked";
    EXPECT_EQ(read(now, 7), k4::RD_AP_REPEAT);
    EXPECT_EQ(k4::replay_cache_size(), 1u) << "the entry 301 seconds old was dropped on the way";

    clock_seconds += 300;  // now is 301 seconds old
    ASSERT_EQ(read(now + 301, 7), 0);
    EXPECT_EQ(k4::replay_cache_size(), 1u);
}

}  // namespace

// The store's guards on real segments, with the library in this process:
// a stale lock word taken over only when nobody else is attached, the area
// let go of and checked afresh, and an area others can use refused on
// every path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kerberos/tkt_lifecycle.h"
#include "mem_area.h"
#include "support/harness.h"

using namespace k4;
using namespace store_test;

// ------------------------------------------------------------ real segments

// The library in this process on a segment made and set by the test.
class SegmentGuard : public testing::Test {
protected:
    std::unique_ptr<k4test::ticket_area> area = k4test::ticket_area::make_raw(4096);
    std::optional<k4test::env_setting> env;
    void SetUp() override
    {
        ASSERT_NE(area->key(), 0u);
        area->keep_apart_from_library();
        env.emplace("KERBEROS_TICKETS", area->env_value().c_str());
        area->write_header(4096, 8, 0);
        des_cblock key = {1};
        KTEXT_ST t = ticket_of(20);
        ASSERT_EQ(tf_replace("p", "", "krbtgt", "R", "R", key, 96, 1, &t, 5), 0);
    }
};

TEST_F(SegmentGuard, ASaveTakesOverAStaleWordWhenNobodyElseIsAttached)
{
    for (int16_t word : {int16_t{1}, int16_t{-1}, int16_t{INT16_MAX}}) {
        SCOPED_TRACE(word);
        area->write_header(area->buf_size(), area->eof_ptr(), word);
        area->detach();
        ASSERT_EQ(area->attachments(), 1) << "only the library's own attachment";
        des_cblock key = {2};
        KTEXT_ST t = ticket_of(30);
        EXPECT_EQ(save_credentials("quendel", "host", "R", key, 96, 1, &t, 6), 0);
        EXPECT_EQ(area->sema(), 0);
        // The test is attached again now: the word it sets is held.
        area->write_header(area->buf_size(), area->eof_ptr(), word);
        EXPECT_EQ(save_credentials("quendel", "host", "R", key, 96, 1, &t, 6), TKT_FIL_LCK);
        EXPECT_EQ(area->sema(), word);
        area->write_header(area->buf_size(), area->eof_ptr(), 0);
    }
}

// Let go of, the area no longer counts this process among its users, and
// the next use looks it up and checks it afresh.
TEST_F(SegmentGuard, LettingGoDetachesAndTheNextUseChecksTheAreaAfresh)
{
    char realm[40];
    ASSERT_EQ(krb_get_tf_realm("", realm), 0);
    area->detach();
    EXPECT_EQ(area->attachments(), 1) << "the library keeps its attachment between uses";
    tkt_detach();
    EXPECT_EQ(area->attachments(), 0);
    ASSERT_EQ(krb_get_tf_realm("", realm), 0);
    EXPECT_EQ(area->attachments(), 1);
    tkt_detach();
    if (!area->set_owner(65534, 0600))
        GTEST_SKIP() << "this user cannot give a segment to another uid";
    EXPECT_EQ(krb_get_tf_realm("", realm), TKT_FIL_ACC) << "the owner is checked again";
}

TEST_F(SegmentGuard, AnAreaOthersCanUseIsRefusedOnEveryPath)
{
    // The library looks the segment up once per process: set the owner
    // before it first sees each one.
    struct row {
        uint32_t mode;
        bool foreign;
    } rows[] = {{0640, false}, {0604, false}, {0660, false}, {0666, false}, {0600, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + (r.foreign ? " foreign" : ""));
        std::unique_ptr<k4test::ticket_area> other = k4test::ticket_area::make_raw(4096);
        k4test::env_setting e("KERBEROS_TICKETS", other->env_value().c_str());
        other->write_header(4096, 8, 0);
        other->poke(8, {'p', 0, 0});
        other->write_header(4096, 11, 0);
        if (!other->set_owner(r.foreign ? 65534 : geteuid(), r.mode)) {
            if (r.foreign)
                GTEST_SKIP() << "this user cannot give a segment to another uid";
            FAIL() << "cannot set the mode";
        }
        std::vector<unsigned char> before = other->bytes();
        char realm[40];
        CREDENTIALS c;
        des_cblock key = {};
        KTEXT_ST t = ticket_of(10);
        EXPECT_EQ(krb_get_tf_realm("", realm), TKT_FIL_ACC);
        EXPECT_EQ(krb_get_cred("krbtgt", "R", "R", &c), TKT_FIL_ACC);
        EXPECT_EQ(save_credentials("s", "", "R", key, 1, 1, &t, 1), TKT_FIL_ACC);
        EXPECT_EQ(other->bytes(), before);
    }
}

// The area's lifecycle on in-memory areas: found once and again only after
// a destroy, let go of only while no store is open, formatted, wiped and
// destroyed by the store alone, and every refusal named with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kerberos/tkt_lifecycle.h"
#include "mem_area.h"
#include "platform/area.h"
#include "support/harness.h"

using namespace k4;
using namespace store_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(TktPtr, NoAreaWithoutAUsableKey)
{
    k4test::env_setting g("KERBEROS_TICKETS", nullptr);
    // Null stands for an unset variable. 4294967296 is 2^32, one more than 32 bits can hold; cut
    // down to its low 32 bits it would be 0, which is itself one of the refused values.
    const char *values[] = {nullptr, "0", "text", "4294967296"};
    for (const char *v : values) {
        if (v == nullptr)
            unsetenv("KERBEROS_TICKETS");
        else
            setenv("KERBEROS_TICKETS", v, 1);
        EXPECT_EQ(tkt_ptr(), nullptr) << (v ? v : "(unset)");
        EXPECT_EQ(tf_init("", 0), NO_TKT_FIL) << (v ? v : "(unset)");
        EXPECT_EQ(tf_init("", 1), NO_TKT_FIL) << (v ? v : "(unset)");
    }
}

TEST(TktPtr, ASegmentTooSmallForTheHeaderIsNoArea)
{
    // The buffer holds eight bytes but the source is told seven, one short of the header's four
    // 16-bit words. The size alone must decide, since the zero bytes behind it are all there to be
    // read.
    alignas(2) unsigned char small[8] = {};
    k4test::mem_source source(small, 7);
    EXPECT_EQ(tkt_ptr(), nullptr);
    EXPECT_EQ(tf_init("", 0), NO_TKT_FIL);
}

// ------------------------------------------------------------ the lookup

TEST(AreaLookup, TheAreaIsLookedUpOnceAndAgainOnlyOnceDestroyed)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    char realm[40];
    CREDENTIALS c;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(krb_get_tf_realm("", realm), 0);
        ASSERT_EQ(krb_get_cred("krbtgt", "R", "R", &c), 0);
    }
    EXPECT_EQ(a.source().fresh_lookups(), 0) << "a live area is never looked up afresh";
    // What a destroy leaves behind: zero bytes. The key may name another
    // area by now, so the store asks once more, and finds the same.
    std::fill(a.bytes().begin(), a.bytes().end(), 0);
    // tf_init has to run before the counter is read, as it is the call that asks again. It finds
    // the same zeroed bytes, whose end offset 0 is less than the header's 8, hence a format error
    // and not a missing area.
    EXPECT_EQ(tf_init("", 0), TKT_FIL_FMT) << "eof_ptr 0 is below the header";
    EXPECT_EQ(a.source().fresh_lookups(), 1);
}

TEST(AreaLookup, TheAreaIsLetGoOfOnlyWhileNoStoreIsOpen)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    ASSERT_EQ(tf_init("", 0), 0);
    // With a reader open this call must do nothing: the count of detaches stays 0, and the same
    // call after tf_close brings it to 1.
    tkt_detach();
    EXPECT_EQ(a.source().detaches(), 0) << "an open store keeps its area";
    tf_close();
    tkt_detach();
    EXPECT_EQ(a.source().detaches(), 1);
    char realm[40];
    EXPECT_EQ(krb_get_tf_realm("", realm), 0) << "the next use finds it again";
}

// ------------------------------------------------------------ format, wipe, destroy

TEST(AreaBytes, FormatWritesTheHeaderOfAnEmptyAreaAndKeepsTheLock)
{
    struct row {
        std::size_t size;
        uint16_t buf_size;
    } rows[] = {{8, 8}, {1000, 1000}, {65535, 65535}, {70000, 65535}};
    for (const row &r : rows) {
        std::vector<unsigned char> b(16, 0xee);
        b[6] = 0x34;
        b[7] = 0x12;
        tkt_format(b.data(), r.size);
        EXPECT_EQ(b[0] | b[1] << 8, r.buf_size) << r.size;
        EXPECT_EQ(b[2] | b[3] << 8, 0) << "dummy";
        EXPECT_EQ(b[4] | b[5] << 8, 8) << "eof_ptr of an empty area";
        EXPECT_EQ(b[6] | b[7] << 8, 0x1234) << "the lock word is the lock's";
        EXPECT_EQ(b[8], 0xee) << "nothing past the header";
    }
}

TEST(AreaBytes, DestroyRemovesAndWipesAllButTheLockWordWhichItReleases)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    ASSERT_EQ(tkt_destroy(), 0);
    EXPECT_TRUE(a.source().removed());
    for (std::size_t i = 0; i < a.bytes().size(); i++)
        ASSERT_EQ(a.bytes()[i], 0) << "byte " << i;
    EXPECT_EQ(tkt_destroy(), NO_TKT_FIL) << "gone";
}

TEST(AreaBytes, DestroyIsRefusedWhileTheAreaIsInUseAndChangesNothing)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    a.set_sema(1);
    std::vector<unsigned char> before = a.bytes();
    EXPECT_EQ(tkt_destroy(), TKT_FIL_LCK);
    EXPECT_FALSE(a.source().removed());
    EXPECT_EQ(a.bytes(), before);
}

// ------------------------------------------------------------ the reasons

// Every way an area cannot be used gives its own reason and the status the
// store's callers know, and no byte of the area is touched on the way.
TEST(AreaReason, EachRefusalIsNamedAndKeptForWhoeverAsks)
{
    struct row {
        area_reason host;  // what the host says when asked
        std::size_t size;  // of the area
        uint32_t uid, creator, mode;
        area_reason reason;  // the store's verdict
        int code;            // of tkt_area and tf_init
        const char *why;
    } rows[] = {
        {area_reason::usable, 4096, 1000, 1000, 0600, area_reason::usable, 0, "the user's own private area"},
        {area_reason::missing, 4096, 1000, 1000, 0600, area_reason::missing, NO_TKT_FIL, "nothing under the key"},
        {area_reason::foreign, 4096, 1000, 1000, 0600, area_reason::foreign, TKT_FIL_ACC,
         "the host will not describe it"},
        {area_reason::not_attachable, 4096, 1000, 1000, 0600, area_reason::not_attachable, NO_TKT_FIL,
         "the host will not attach it"},
        {area_reason::usable, 7, 1000, 1000, 0600, area_reason::too_small, NO_TKT_FIL, "smaller than its header"},
        {area_reason::usable, 4096, 65534, 65534, 0600, area_reason::foreign, TKT_FIL_ACC, "another user's"},
        {area_reason::usable, 4096, 1000, 65534, 0600, area_reason::foreign_maker, TKT_FIL_ACC, "handed over"},
        {area_reason::usable, 4096, 1000, 1000, 0640, area_reason::loose_mode, TKT_FIL_ACC, "group may read it"},
        {area_reason::usable, 7, 65534, 65534, 0600, area_reason::foreign, TKT_FIL_ACC,
         "another user's, however small"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<unsigned char> bytes(4096, 0);
        // The size goes in low byte first: 4096 is 0x1000, stored as 0x00, 0x10. With the end
        // offset at 8, the header describes an area without records.
        bytes[0] = static_cast<unsigned char>(r.size);
        bytes[1] = static_cast<unsigned char>(r.size >> 8);
        bytes[4] = 8;
        k4test::mem_source source(bytes.data(), r.size);
        source.set_refusal(r.host);
        source.set_owner(r.uid, 1000, r.mode);
        source.set_creator(r.creator);
        std::vector<unsigned char> before = bytes;
        area_view v{};
        tkt_verdict why{};
        EXPECT_EQ(tkt_area(&v, &why), r.code);
        EXPECT_EQ(why.reason, r.reason);
        // The 7-byte area of another user is reported as foreign, so ownership is judged before
        // size.
        if (r.reason == area_reason::too_small) {
            EXPECT_EQ(why.size, r.size) << "the size the wording shows";
        }
        // Where tkt_area returns 0, tf_init still returns NO_TKT_FIL because the area has no
        // records. That status is the same as for a missing area, and only tkt_why, which says
        // usable, tells the two apart.
        EXPECT_EQ(tf_init("", 0), r.code == 0 ? NO_TKT_FIL : r.code) << "an empty area, or the refusal";
        EXPECT_EQ(tkt_why().reason, r.reason) << "kept from the store's own look";
        EXPECT_EQ(bytes, before);
    }
}

// The store's area behind its source: looked up once and again only after a
// destroy, formatted and wiped by the store alone, stale lock words taken
// over only when nobody else can hold them, and areas that are not the
// user's own refused before a byte is touched; on memory and on real
// segments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mem_area.h"
#include "support/harness.h"

using namespace k4;
using namespace store_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The notice the ticket manager installs, recorded.
std::vector<int16_t> notices;
void record_notice(int16_t word)
{
    notices.push_back(word);
}

// Scope guard for the stale-lock hook. It empties the record before installing the hook, so a test
// that makes one per row sees that row's notices alone, and it uninstalls the hook on the way out
// so that later tests run without it.
struct notice_on {
    notice_on()
    {
        notices.clear();
        tf_on_stale_lock(record_notice);
    }
    ~notice_on() { tf_on_stale_lock(nullptr); }
};

}  // namespace

// ------------------------------------------------------------ the lookup

TEST(AreaLookup, TheAreaIsLookedUpOnceAndAgainOnlyOnceDestroyed)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    char realm[40];
    CREDENTIALS c;
    // Three rounds of a realm read and a ticket read, each through a separate call, show that the
    // area is kept between calls and not just within one.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(krb_get_tf_realm("", realm), 0);
        ASSERT_EQ(krb_get_cred("krbtgt", "R", "R", &c), 0);
    }
    EXPECT_EQ(a.source().fresh_lookups(), 0) << "a live area is never looked up afresh";
    // What a destroy leaves behind: zero bytes. The key may name another
    // area by now, so the store asks once more, and finds the same.
    std::fill(a.bytes().begin(), a.bytes().end(), 0);
    // The second lookup hands back the same zeroed bytes, so the call still ends in a format
    // error. One fresh lookup is counted: the store asks again once and does not keep asking.
    EXPECT_EQ(tf_init("", 0), TKT_FIL_FMT) << "eof_ptr 0 is below the header";
    EXPECT_EQ(a.source().fresh_lookups(), 1);
}

// The same call is made twice, first with a reader open and then after tf_close. The detach count
// has to stay 0 and then reach 1, so the early call is ignored, not remembered and carried out at
// the close.
TEST(AreaLookup, TheAreaIsLetGoOfOnlyWhileNoStoreIsOpen)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    ASSERT_EQ(tf_init("", 0), 0);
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
    // The size handed to tf_format and the size the header must record. The field has 16 bits, so
    // 70000 is held at 65535; plain truncation would leave 70000 - 65536 = 4464.
    struct row {
        std::size_t size;
        uint16_t buf_size;
    } rows[] = {{8, 8}, {1000, 1000}, {65535, 65535}, {70000, 65535}};
    for (const row &r : rows) {
        // The buffer has 16 bytes whatever size the row claims, which works because formatting
        // writes the 8 header bytes alone. The 0xee fill makes a field that was skipped differ
        // from one that was set to zero.
        std::vector<unsigned char> b(16, 0xee);
        b[6] = 0x34;
        b[7] = 0x12;
        tf_format(b.data(), r.size);
        // Header fields are read low byte first: 1000 is 0x03e8, so b[0] is 0xe8 and b[1] is 0x03.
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
    ASSERT_EQ(tf_destroy(), 0);
    EXPECT_TRUE(a.source().removed());
    // The loop takes in bytes 6 and 7 as well: the lock word must end at 0, which is its released
    // state, so the whole area reads as zero.
    for (std::size_t i = 0; i < a.bytes().size(); i++)
        ASSERT_EQ(a.bytes()[i], 0) << "byte " << i;
    EXPECT_EQ(tf_destroy(), NO_TKT_FIL) << "gone";
}

TEST(AreaBytes, DestroyIsRefusedWhileTheAreaIsInUseAndChangesNothing)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    a.set_sema(1);
    // Copied after the lock word is set, so the comparison below also proves that the refused
    // destroy left the word at 1.
    std::vector<unsigned char> before = a.bytes();
    EXPECT_EQ(tf_destroy(), TKT_FIL_LCK);
    EXPECT_FALSE(a.source().removed());
    EXPECT_EQ(a.bytes(), before);
}

// ------------------------------------------------------------ stale lock words

struct stale_row {
    // The lock word found on opening: 0 is free, a positive number counts readers, and -1 is a
    // writer.
    int16_t word;
    // How tf_init is asked to open the store: 0 to read, 1 to write.
    int rw;
    // What the source answers when asked whether nobody else is attached. It decides whether a
    // word other than 0 is stale or held.
    bool alone;
    int code;           // of tf_init
    int16_t while_open;  // the word while the store is open (code 0)
    const char *why;
};

TEST(StaleLock, AWordIsTakenOverOnlyWhenNobodyElseIsAttached)
{
    // The same words appear with and without company. Three dead readers are replaced by a count
    // of 1, not 4, while two live ones become 3. At INT16_MAX one more live reader would overflow
    // the count, so the open is refused; when those readers are dead the count restarts at 1.
    const stale_row rows[] = {
        {-1, 0, true, 0, 1, "a dead writer, a reader comes"},
        {-1, 1, true, 0, -1, "a dead writer, a writer comes"},
        {1, 1, true, 0, -1, "a dead reader, a writer comes"},
        {3, 0, true, 0, 1, "dead readers, a reader comes: the count starts afresh"},
        {INT16_MAX, 0, true, 0, 1, "dead readers at the count's limit"},
        {-1, 0, false, TKT_FIL_LCK, 0, "a live writer keeps the word"},
        {1, 1, false, TKT_FIL_LCK, 0, "a live reader keeps out a writer"},
        {2, 0, false, 0, 3, "a live reader is joined"},
        {INT16_MAX, 0, false, TKT_FIL_LCK, 0, "live readers at the limit"},
        {0, 1, true, 0, -1, "a free word is simply taken"},
    };
    for (const stale_row &r : rows) {
        SCOPED_TRACE(r.why);
        mem_area a;
        a.principal("p", "").put_record(record{});
        a.set_sema(r.word);
        a.source().set_alone(r.alone);
        std::vector<unsigned char> before = a.bytes();
        notice_on n;
        debug_on d;
        CaptureStdout();
        int code = tf_init("", r.rw);
        std::string out = GetCapturedStdout();
        ASSERT_EQ(code, r.code);
        // A free word is not a takeover even when nobody else is attached, so the last row expects
        // neither the trace nor a notice.
        bool taken_over = r.alone && r.word != 0;
        if (code != 0) {
            EXPECT_EQ(out, "Old ticket file in use.\n");
            EXPECT_EQ(a.bytes(), before);
            EXPECT_TRUE(notices.empty());
            continue;
        }
        EXPECT_EQ(a.sema(), r.while_open);
        EXPECT_EQ(out, taken_over ? "Stale ticket file lock cleared.\n" : "");
        EXPECT_EQ(notices, taken_over ? std::vector<int16_t>{r.word} : std::vector<int16_t>{});
        tf_close();
        // Closing undoes just what the open did. A joined lock goes from 2 to 3 and back to 2,
        // while a stale word that was taken over ends at 0 and does not come back.
        EXPECT_EQ(a.sema(), taken_over ? 0 : r.word);
    }
}

// Another process changes a stale word between the store's look at it and
// its swap, which then fails: the store must look again, not go on as if it
// held the lock.
TEST(StaleLock, ASwapThatLosesToAnotherProcessIsDecidedAgain)
{
    // One lost race per row. The outcome follows from the word left by the other process, not from
    // the stale one: a reader that finds 1 there joins it, giving 2 while open and 1 after the
    // close, and one that finds 0 gives 1 and then 0.
    struct row {
        int16_t stale;
        int rw;
        int16_t meanwhile;  // what the other process left in the word
        bool alone_after;   // whether it is gone again
        int code;
        int16_t while_open;  // the word while the store is open (code 0)
        int16_t after_close;
        const char *why;
    } rows[] = {
        {1, 1, -1, false, TKT_FIL_LCK, 0, 0, "another writer took the stale word over first"},
        {-1, 1, 1, false, TKT_FIL_LCK, 0, 0, "another reader took it over first"},
        {-1, 0, 1, false, 0, 2, 1, "another reader took it over first: joined"},
        {-1, 0, 0, true, 0, 1, 0, "another process cleared it and left: simply taken"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.why);
        mem_area a;
        a.principal("p", "").put_record(record{});
        a.set_sema(r.stale);
        a.source().set_alone(true);
        // Arms the source to put this word in place between the store's look and its swap, and to
        // answer the next question about company with alone_after.
        a.source().meanwhile(r.meanwhile, r.alone_after);
        notice_on n;
        int code = tf_init("", r.rw);
        EXPECT_EQ(code, r.code);
        // The notice belongs after a swap that succeeded. Sent at the first look, it would report
        // a takeover that did not happen, and this would catch it.
        EXPECT_TRUE(notices.empty()) << "the word the store took was never stale";
        if (r.code != 0) {
            // Read before tf_close, so it shows the word as the refused open left it.
            EXPECT_EQ(a.sema(), r.meanwhile) << "the other process's word is kept";
            tf_close();
            continue;
        }
        // An unexpected refusal has already been reported above. The checks below assume an open
        // store, so they are left out for that row.
        if (code != 0)
            continue;
        EXPECT_EQ(a.sema(), r.while_open);
        tf_close();
        EXPECT_EQ(a.sema(), r.after_close);
    }
}

TEST(StaleLock, AStoreThisProcessHoldsOpenIsNeverTakenFromIt)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    // The source says nobody else is attached, which is true, yet the word 1 is held by this
    // process's own open reader. The store has to know that for itself, or tf_replace would take
    // the word for stale and write under the reader.
    a.source().set_alone(true);
    ASSERT_EQ(tf_init("", 0), 0);
    des_cblock key = {};
    KTEXT_ST t = ticket_of(10);
    EXPECT_EQ(tf_replace("q", "", "s", "", "R", key, 1, 1, &t, 1), TKT_FIL_LCK) << "our own reader holds it";
    EXPECT_EQ(a.sema(), 1);
    tf_close();
    EXPECT_EQ(a.sema(), 0);
}

TEST(StaleLock, QuietWithoutDebug)
{
    mem_area a;
    a.principal("p", "").put_record(record{});
    // A dead writer's word is taken over here just as in the table above, but without debug_on the
    // message about it must not appear on either stream.
    a.set_sema(-1);
    a.source().set_alone(true);
    CaptureStdout();
    CaptureStderr();
    ASSERT_EQ(tf_init("", 0), 0);
    tf_close();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
}

// ------------------------------------------------------------ the owner

struct owner_row {
    // The user the area belongs to. The tests run the store as uid 1000, so another number here is
    // a foreign area.
    uint32_t uid;
    uint32_t mode;
    uint32_t creator;  // who made it: its owner unless it was handed over
    const char *trace;  // null: used
};

// Rows that break several rules fix the order of the checks: owner, then maker, then mode. 65534
// with 0666 is reported for its owner, and 1000 with 0666 made by uid 0 for its maker. For the
// mode just the group and other bits count, so 0400 and 0700 pass, while 0601 fails on a lone
// execute bit.
const owner_row owner_rows[] = {
    {1000, 0600, 1000, nullptr},
    {1000, 0400, 1000, nullptr},
    {1000, 0700, 1000, nullptr},
    {1000, 0640, 1000, "tf_init: ticket area mode 0640 lets group or others in\n"},
    {1000, 0604, 1000, "tf_init: ticket area mode 0604 lets group or others in\n"},
    {1000, 0660, 1000, "tf_init: ticket area mode 0660 lets group or others in\n"},
    {1000, 0666, 1000, "tf_init: ticket area mode 0666 lets group or others in\n"},
    {1000, 0601, 1000, "tf_init: ticket area mode 0601 lets group or others in\n"},
    {65534, 0600, 65534, "tf_init: ticket area belongs to uid 65534, not to uid 1000\n"},
    {65534, 0666, 65534, "tf_init: ticket area belongs to uid 65534, not to uid 1000\n"},
    // Made by another user and handed over: its maker keeps its rights.
    {1000, 0600, 65534, "tf_init: ticket area was made by uid 65534, not by uid 1000\n"},
    {1000, 0666, 0, "tf_init: ticket area was made by uid 0, not by uid 1000\n"},
    {65534, 0600, 1000, "tf_init: ticket area belongs to uid 65534, not to uid 1000\n"},
};

TEST(AreaOwner, OnlyTheUsersOwnPrivateAreaIsUsedAndNoByteOfAnotherIsTouched)
{
    for (const owner_row &r : owner_rows) {
        // The mode is printed in decimal here, so a failure in the 0640 row is labelled 416.
        SCOPED_TRACE(std::to_string(r.uid) + " " + std::to_string(r.mode) + " made by " + std::to_string(r.creator));
        mem_area a;
        a.principal("p", "").put_record(record{});
        a.set_sema(-1);  // a stale word, to show that not even the lock is touched
        a.source().set_alone(true);
        // The arguments are the area's owner, the uid the store runs as, and the mode. set_owner
        // is followed by set_creator because the maker is set separately.
        a.source().set_owner(r.uid, 1000, r.mode);
        a.source().set_creator(r.creator);
        std::vector<unsigned char> before = a.bytes();
        char realm[40] = "untouched";
        CREDENTIALS c;
        des_cblock key = {};
        KTEXT_ST t = ticket_of(10);
        debug_on d;
        CaptureStderr();
        // Two reads and then two writes, so that each way into the store meets the check. In the
        // accepted rows the first call takes over the stale -1 and the later ones find the word
        // free. tf_replace comes last because it puts q's tickets in place of what the others
        // need.
        int lookup = krb_get_tf_realm("", realm);
        int get = krb_get_cred("krbtgt", "R", "R", &c);
        int save = save_credentials("s", "", "R", key, 1, 1, &t, 1);
        int replace = tf_replace("q", "", "s", "", "R", key, 1, 1, &t, 1);
        std::string err = GetCapturedStderr();
        if (r.trace == nullptr) {
            EXPECT_EQ(lookup, 0);
            EXPECT_EQ(get, 0);
            EXPECT_EQ(save, 0);
            EXPECT_EQ(replace, 0);
            EXPECT_EQ(err, "");
            continue;
        }
        for (int code : {lookup, get, save, replace})
            EXPECT_EQ(code, TKT_FIL_ACC);
        EXPECT_STREQ(realm, "untouched");
        EXPECT_EQ(a.bytes(), before);
        // One trace for each of the four calls: a refusal is worked out and reported anew each
        // time, not once for the area.
        EXPECT_EQ(err, std::string(r.trace) + r.trace + r.trace + r.trace);
        area_view v{};
        tkt_verdict why{};
        EXPECT_EQ(tkt_area(&v, &why), TKT_FIL_ACC);
        // The same order as the store's checks, owner before maker before mode, so a row that
        // breaks two rules expects the first.
        EXPECT_EQ(why.reason, r.uid != 1000          ? area_reason::foreign
                              : r.creator != 1000 ? area_reason::foreign_maker
                                                  : area_reason::loose_mode);
        EXPECT_EQ(why.owner.uid, r.uid) << "the manager tells its user whose it is";
        EXPECT_EQ(why.owner.creator, r.creator) << "and who made it";
        EXPECT_EQ(why.owner.mode, r.mode);
        EXPECT_EQ(tkt_why().reason, why.reason) << "and keeps it for whoever asks";
    }
}

TEST(AreaOwner, OnlyTheOwnerMayDestroyAndMayWhateverTheMode)
{
    for (const owner_row &r : owner_rows) {
        SCOPED_TRACE(std::to_string(r.uid) + " " + std::to_string(r.mode) + " made by " + std::to_string(r.creator));
        mem_area a;
        a.principal("p", "").put_record(record{});
        a.source().set_owner(r.uid, 1000, r.mode);
        a.source().set_creator(r.creator);
        std::vector<unsigned char> before = a.bytes();
        // Being the owner is not enough: an area made by someone else is left alone too. The mode
        // plays no part, so 0666 on the user's own area is still destroyed.
        bool foreign = r.uid != 1000 || r.creator != 1000;
        EXPECT_EQ(tf_destroy(), foreign ? TKT_FIL_ACC : 0);
        EXPECT_EQ(a.source().removed(), !foreign);
        if (foreign) {
            EXPECT_EQ(a.bytes(), before);
        }
    }
}

// ------------------------------------------------------------ the reasons

// Every way an area cannot be used gives its own reason and the status the
// store's callers know, and no byte of the area is touched on the way.
TEST(AreaReason, EachRefusalIsNamedAndKeptForWhoeverAsks)
{
    // The host's answer and the store's verdict are separate columns because the store adds checks
    // of its own: an area the host calls usable can still be too small, foreign or loose. The last
    // row breaks two rules and shows that ownership is judged before size.
    struct row {
        area_reason host;    // what the host says when asked
        std::size_t size;    // of the area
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
        // The buffer is 4096 bytes even where the source reports 7, so a write past the reported
        // end lands in memory the final comparison covers.
        std::vector<unsigned char> bytes(4096, 0);
        // A valid empty header, low byte first: 4096 is 0x1000, so the bytes are 0x00 and 0x10,
        // and eof_ptr is 8, right after the header.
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
        if (r.reason == area_reason::too_small) {
            EXPECT_EQ(why.size, r.size) << "the size the wording shows";
        }
        // The usable row passes tkt_area with 0, but its eof_ptr of 8 leaves no principal to read,
        // so tf_init answers NO_TKT_FIL. tkt_why must still say usable, since the area itself was
        // not refused.
        EXPECT_EQ(tf_init("", 0), r.code == 0 ? NO_TKT_FIL : r.code) << "an empty area, or the refusal";
        EXPECT_EQ(tkt_why().reason, r.reason) << "kept from the store's own look";
        EXPECT_EQ(bytes, before);
    }
}

// ------------------------------------------------------------ real segments

// The library in this process on a segment made and set by the test.
class SegmentGuard : public testing::Test {
protected:
    // Declared before env, so it is destroyed after it: the environment stops naming the area
    // before the area object goes away.
    std::unique_ptr<k4test::ticket_area> area = k4test::ticket_area::make_raw(4096);
    std::optional<k4test::env_setting> env;
    void SetUp() override
    {
        ASSERT_NE(area->key(), 0u);
        env.emplace("KERBEROS_TICKETS", area->env_value().c_str());
        // The arguments are buffer size, eof_ptr and lock word. tf_replace below needs this
        // formatted, empty and unlocked area to work on.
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
        // Size and eof_ptr are written back as they were, so the lock word alone changes. Writing
        // attaches the test, hence the detach that follows; without it the library would count a
        // second user and refuse the word as held.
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
    // Drops the test's own attachment left from SetUp, so that the counts below are the library's
    // alone.
    area->detach();
    EXPECT_EQ(area->attachments(), 1) << "the library keeps its attachment between uses";
    tkt_detach();
    EXPECT_EQ(area->attachments(), 0);
    ASSERT_EQ(krb_get_tf_realm("", realm), 0);
    EXPECT_EQ(area->attachments(), 1);
    tkt_detach();
    // The library must have let go first, since the owner is checked when the area is looked up.
    // Where the change is not permitted the test is skipped here, after the detach counts have
    // been checked.
    if (!area->set_owner(65534, 0600))
        GTEST_SKIP() << "this user cannot give a segment to another uid";
    EXPECT_EQ(krb_get_tf_realm("", realm), TKT_FIL_ACC) << "the owner is checked again";
}

TEST_F(SegmentGuard, AnAreaOthersCanUseIsRefusedOnEveryPath)
{
    // The library looks the segment up once per process: set the owner
    // before it first sees each one.
    struct row {
        // The foreign row stands last because a skip leaves the whole test; the mode rows have run
        // by then.
        uint32_t mode;
        bool foreign;
    } rows[] = {{0640, false}, {0604, false}, {0660, false}, {0666, false}, {0600, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + (r.foreign ? " foreign" : ""));
        std::unique_ptr<k4test::ticket_area> other = k4test::ticket_area::make_raw(4096);
        k4test::env_setting e("KERBEROS_TICKETS", other->env_value().c_str());
        other->write_header(4096, 8, 0);
        // A principal p with an empty instance: one letter and two terminating zeros, 3 bytes from
        // offset 8, which makes eof_ptr 11 in the header written next. With a principal in place,
        // a refusal can't be put down to an empty area.
        other->poke(8, {'p', 0, 0});
        other->write_header(4096, 11, 0);
        // Passing geteuid() keeps the present owner, so those rows change the mode and nothing
        // else.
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

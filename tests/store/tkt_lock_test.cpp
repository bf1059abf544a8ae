// The lock protocol on in-memory areas: the word's steps as readers and
// writers share it, its byte order, the refusals and their lines, and the
// take-over of a word whose holders died, only when nobody else can hold it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kerberos/tkt_lock.h"
#include "mem_area.h"
#include "platform/area.h"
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
// The hook is a plain function, so what it receives is kept in the file-level vector that the
// tests read afterwards.
void record_notice(int16_t word) { notices.push_back(word); }

struct notice_on {
    notice_on()
    {
        notices.clear();
        tkt_on_stale_lock(record_notice);
    }
    ~notice_on() { tkt_on_stale_lock(nullptr); }
};

}  // namespace

// ------------------------------------------------------------ the lock word

TEST(AreaWord, LockWordIsLittleEndianWhateverTheHost)
{
    // All-ones bytes read as -1 in either byte order; the order itself shows only below, where
    // 0x0102 must land as 02, 01.
    alignas(2) unsigned char w[2] = {0xff, 0xff};
    EXPECT_EQ(area_host.load16(w), -1);
    EXPECT_EQ(area_host.cas16(w, 0, 5), 0) << "swap must fail when the word differs";
    EXPECT_EQ(w[0], 0xff);
    EXPECT_EQ(area_host.cas16(w, -1, 0x0102), 1);
    EXPECT_EQ(w[0], 0x02);
    EXPECT_EQ(w[1], 0x01);
    EXPECT_EQ(area_host.load16(w), 0x0102);
}

struct lock_row {
    int16_t before;
    int rw;
    int code;
    int16_t while_open;  // only when code is 0
    const char *why;
};

class LockTable : public testing::TestWithParam<lock_row> {};

// Every row must end with the word it began with. A reader joining two others takes it 2, 3, 2; a
// refused open leaves it alone, and so does the tf_close that follows the refusal, which returns
// 0.
TEST_P(LockTable, OpenAndCloseMoveSemaAsReadersAndWritersShare)
{
    const lock_row &r = GetParam();
    mem_area a;
    // One record is needed for tf_init to return 0: an area without records answers NO_TKT_FIL.
    fill(a, {record{}});
    a.set_sema(r.before);
    CaptureStdout();
    debug_on d;
    int code = tf_init("", r.rw);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(code, r.code) << r.why;
    if (code == 0) {
        EXPECT_EQ(a.sema(), r.while_open) << r.why;
        EXPECT_EQ(out, "");
        tf_close();
    } else {
        EXPECT_EQ(out, "Old ticket file in use.\n") << r.why;
        EXPECT_EQ(tf_close(), 0);
    }
    EXPECT_EQ(a.sema(), r.before) << r.why;
}

// In the last row one more reader would make 32767 + 1, which in 16 bits is -32768, a negative
// word as a writer's is.
INSTANTIATE_TEST_SUITE_P(
    Store, LockTable,
    testing::Values(lock_row{0, 0, 0, 1, "first reader"}, lock_row{2, 0, 0, 3, "a reader joins two others"},
                    lock_row{0, 1, 0, -1, "a writer on a free store"},
                    lock_row{1, 1, TKT_FIL_LCK, 0, "a writer while a reader reads"},
                    lock_row{2, 1, TKT_FIL_LCK, 0, "a writer while readers read"},
                    lock_row{-1, 0, TKT_FIL_LCK, 0, "a reader while a writer writes"},
                    lock_row{-1, 1, TKT_FIL_LCK, 0, "a writer while a writer writes"},
                    lock_row{INT16_MAX, 0, TKT_FIL_LCK, 0, "a full reader count must not wrap to the writer's mark"}));

TEST(Lock, RefusalIsSilentWithoutDebug)
{
    mem_area a;
    fill(a, {record{}});
    a.set_sema(-1);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(tf_init("", 0), TKT_FIL_LCK);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(Lock, UnlockingAFreeWordLeavesItFree)
{
    mem_area a;
    // The word is 0 here; counting down regardless would leave -1, which is exactly a writer's
    // mark.
    unlock_tkt(a.data());
    EXPECT_EQ(a.sema(), 0) << "a stray unlock must not lock the area as a writer";
}

// ------------------------------------------------------------ stale lock words

struct stale_row {
    int16_t word;
    int rw;
    bool alone;
    int code;            // of tf_init
    int16_t while_open;  // the word while the store is open (code 0)
    const char *why;
};

// A word counts as stale when it is not 0 and the host reports nobody else attached. The new
// holder then starts from a free word: 3 dead readers and a new one give 1, not 4, and closing
// leaves 0, not 3.
TEST(StaleLock, AWordIsTakenOverOnlyWhenNobodyElseIsAttached)
{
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
        // A free word needs no take-over even when the process is alone, so the row with word 0
        // expects neither the line nor a notice.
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
        // After a take-over the dead holders are gone from the count; without one, closing gives
        // back just this store's share, as in 2, 3, 2.
        EXPECT_EQ(a.sema(), taken_over ? 0 : r.word);
    }
}

// Another process changes a stale word between the store's look at it and
// its swap, which then fails: the store must look again, not go on as if it
// held the lock.
TEST(StaleLock, ASwapThatLosesToAnotherProcessIsDecidedAgain)
{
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
    // The third row traced: the store sees -1 with nobody else attached and tries to swap; the
    // other process has put 1 there, so the swap fails. Looking again, the store finds a live
    // reader, joins it as 2, and leaves 1 on closing.
    for (const row &r : rows) {
        SCOPED_TRACE(r.why);
        mem_area a;
        a.principal("p", "").put_record(record{});
        a.set_sema(r.stale);
        a.source().set_alone(true);
        a.source().meanwhile(r.meanwhile, r.alone_after);
        notice_on n;
        int code = tf_init("", r.rw);
        EXPECT_EQ(code, r.code);
        EXPECT_TRUE(notices.empty()) << "the word the store took was never stale";
        if (r.code != 0) {
            EXPECT_EQ(a.sema(), r.meanwhile) << "the other process's word is kept";
            tf_close();
            continue;
        }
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
    // Being alone on the area does not make the word stale here: the 1 is this process's own open
    // reader. tf_replace needs the writer's lock, so it must be refused rather than take the word
    // over, and the count stays 1 until tf_close.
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
    a.set_sema(-1);
    // The same take-over as the dead writer's row above, but without debug_on: it still succeeds
    // and prints on neither stream.
    a.source().set_alone(true);
    CaptureStdout();
    CaptureStderr();
    ASSERT_EQ(tf_init("", 0), 0);
    tf_close();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The store's record as the library writes it: the sizes it counts, the
// bytes it lays down (checked against the tests' own encoder, mem_area.h),
// and the readers taking back every field of what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kerberos/tkt_record.h"
#include "mem_area.h"

using namespace k4;
using namespace store_test;

TEST(TktRecord, TextSizesCountTheZeroByteAndRefuseWhatReadersWould)
{
    struct row {
        std::string text;
        bool may_be_empty;
        std::size_t size;
        const char *why;
    } rows[] = {
        {"", true, 1, "an empty instance: its zero byte alone"},
        {"", false, 0, "an empty name is refused"},
        {"R", false, 2, "one character"},
        {std::string(38, 'n'), false, 39, "the longest name"},
        {std::string(39, 'n'), false, 0, "one too long"},
        {std::string(39, 'n'), true, 0, "one too long, even where empty is allowed"},
    };
    for (const row &r : rows)
        EXPECT_EQ(tkt_text_size(r.text.c_str(), r.may_be_empty), r.size) << r.why;
}

// The readers' side of the same bytes is tf_util_test's (GetCred): what
// the writer lays down here is what they take back.
TEST(TktRecord, WrittenBytesAreTheLayoutToTheLastByte)
{
    record r;
    r.service = std::string(38, 's');
    r.instance = "";
    r.realm = std::string(38, 'R');
    r.lifetime = INT16_MIN;
    r.kvno = -1;
    r.issue_date = INT32_MIN;
    r.ticket = std::vector<unsigned char>(MAX_KTXT_LEN, 0xc3);
    KTEXT_ST t{};
    t.length = static_cast<int>(r.ticket.size());
    std::copy(r.ticket.begin(), r.ticket.end(), t.dat);
    std::vector<unsigned char> want = record_bytes(r);
    ASSERT_EQ(tkt_record_size(r.service.c_str(), r.instance.c_str(), r.realm.c_str(), &t), want.size());

    // One byte of room more than the record, to show it writes no further.
    std::vector<unsigned char> out(want.size() + 1, 0xee);
    wr_cursor c = wr_open(out.data(), out.size(), 1);
    tkt_put_record(&c, r.service.c_str(), r.instance.c_str(), r.realm.c_str(), r.key, r.lifetime, r.kvno, &t,
                   r.issue_date);
    EXPECT_FALSE(c.failed);
    EXPECT_EQ(c.off, want.size());
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end() - 1), want);
    EXPECT_EQ(out.back(), 0xee) << "nothing past the record";
}

TEST(TktRecord, ARecordTheReadersWouldRefuseHasNoSize)
{
    KTEXT_ST t{};
    t.length = 1;
    EXPECT_GT(tkt_record_size("s", "", "R", &t), 0u) << "the smallest ticket";
    const std::string long_name(39, 'x');
    EXPECT_EQ(tkt_record_size(long_name.c_str(), "", "R", &t), 0u);
    EXPECT_EQ(tkt_record_size("s", long_name.c_str(), "R", &t), 0u);
    EXPECT_EQ(tkt_record_size("s", "", "", &t), 0u) << "no realm";
    t.length = 0;
    EXPECT_EQ(tkt_record_size("s", "", "R", &t), 0u) << "no ticket";
    t.length = MAX_KTXT_LEN + 1;
    EXPECT_EQ(tkt_record_size("s", "", "R", &t), 0u) << "longer than a ticket may be";
}

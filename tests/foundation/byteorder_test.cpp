// Records, constants, the byte-order flag and the bounded reader and writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/krb.h"

using namespace k4;

TEST(Records, SizesAndInitialValues)
{
    EXPECT_EQ(sizeof(KTEXT_ST::dat), 1250u);
    EXPECT_EQ(sizeof(CREDENTIALS::service), 40u);
    EXPECT_EQ(sizeof(CREDENTIALS::pinst), 40u);
    EXPECT_EQ(sizeof(des_cblock), 8u);
    EXPECT_EQ(sizeof(des_key_schedule), 128u);
    EXPECT_EQ(sizeof(sockaddr_in), 16u);
    EXPECT_EQ(krbONE, 1);
    EXPECT_EQ(krb_debug, 0);
    EXPECT_EQ(krb_ap_req_debug, 0);
    EXPECT_EQ(private_msg_ver, 4);
    // The low bit of the message type carries the sender's byte order, so the type itself must be
    // even: 6 stays 6 on a big-endian host and becomes 7 on a little-endian one.
    EXPECT_EQ(K4_MSG_AP_REQUEST | host_byte_order(), host_byte_order() ? 7 : 6);
}

// The expected flag is read straight from memory: the lowest-addressed byte of an int holding 1 is
// 1 on a little-endian host and 0 on a big-endian one.
TEST(ByteOrder, HostFlagIsTheFirstByteOfOne)
{
    unsigned char first;
    int one = 1;
    std::memcpy(&first, &one, 1);
    EXPECT_EQ(host_byte_order(), first);
}

TEST(ByteOrder, SwapsReverseBytes)
{
    EXPECT_EQ(swap_u32(0x01020304u), 0x04030201u);
    EXPECT_EQ(swap_u16(0x0102u), 0x0201u);
    EXPECT_EQ(swap_u32(swap_u32(0xdeadbeefu)), 0xdeadbeefu);
}

// A sender's value reads the same whatever order it was written in, because
// the reader takes its order from the message, not from the host.
TEST(ByteOrder, ReaderFollowsTheSendersOrder)
{
    const unsigned char wire[] = {0x01, 0x02, 0x03, 0x04};
    rd_cursor big = rd_open(wire, sizeof wire, 0);
    EXPECT_EQ(rd_u32(&big), 0x01020304u);  // a big-endian sender's 01 02 03 04
    rd_cursor little = rd_open(wire, sizeof wire, 1);
    EXPECT_EQ(rd_u32(&little), 0x04030201u);  // the same bytes from a little-endian sender
    // Each read moves its cursor, so the 16-bit reads open new ones to start again at the first
    // byte.
    rd_cursor b16 = rd_open(wire, sizeof wire, 0);
    EXPECT_EQ(rd_u16(&b16), 0x0102u);
    rd_cursor l16 = rd_open(wire, sizeof wire, 1);
    EXPECT_EQ(rd_u16(&l16), 0x0201u);
}

TEST(ByteOrder, WriterAndReaderAgreeInBothOrders)
{
    for (int little = 0; little <= 1; little++) {
        unsigned char buf[16];
        wr_cursor w = wr_open(buf, sizeof buf, little);
        wr_u8(&w, 0xab);
        wr_u16(&w, 0x1234);
        wr_u32(&w, 0x89abcdefu);
        wr_text(&w, "xy");
        ASSERT_FALSE(w.failed);
        // 1 + 2 + 4 bytes for the numbers and 3 for the text, whose closing zero byte is written
        // too.
        EXPECT_EQ(w.off, 10u);
        // A raw byte is checked because a writer and reader that both ignored the order flag would
        // still agree with each other.
        EXPECT_EQ(buf[1], little ? 0x34 : 0x12);
        // Bounded by what was written, not by the buffer, so that nothing left at the end shows
        // the text's zero byte was consumed.
        rd_cursor r = rd_open(buf, w.off, little);
        EXPECT_EQ(rd_u8(&r), 0xab);
        EXPECT_EQ(rd_u16(&r), 0x1234);
        EXPECT_EQ(rd_u32(&r), 0x89abcdefu);
        char text[40];
        EXPECT_EQ(rd_text(&r, text, sizeof text), 2u);
        EXPECT_STREQ(text, "xy");
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(rd_left(&r), 0u);
    }
}

TEST(BoundedReader, FailedReadDoesNotMoveAndSticks)
{
    const unsigned char wire[] = {1, 2, 3};
    rd_cursor r = rd_open(wire, sizeof wire, 1);
    EXPECT_EQ(rd_u16(&r), 0x0201u);
    // Zero is also a legal value, so only the failed flag tells a refused read from a real 0.
    EXPECT_EQ(rd_u32(&r), 0u);  // one byte left
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.off, 2u);
    EXPECT_EQ(rd_u8(&r), 0u);  // sticky: even a byte that is there fails now
    EXPECT_EQ(r.off, 2u);
    // Zero bytes would fit anywhere; the null answer comes from the earlier failure alone.
    EXPECT_EQ(rd_skip(&r, 0), nullptr);
}

TEST(BoundedReader, HugeCountsNeverOverflow)
{
    const unsigned char wire[4] = {};
    rd_cursor r = rd_open(wire, sizeof wire, 1);
    EXPECT_EQ(rd_skip(&r, static_cast<std::size_t>(-1)), nullptr);
    EXPECT_TRUE(r.failed);
    unsigned char out[1];
    rd_cursor r2 = rd_open(wire, sizeof wire, 1);
    // The count becomes a huge unsigned number while `out` holds one byte, so the refusal has to
    // come before any copying.
    EXPECT_EQ(rd_bytes(&r2, out, static_cast<std::size_t>(-4)), 0);
    EXPECT_EQ(r2.off, 0u);
    // Away from offset 0 a bound of off + n would wrap round to a small number.
    rd_cursor r3 = rd_open(wire, sizeof wire, 1);
    EXPECT_EQ(rd_u8(&r3), 0u);
    // Here 1 + SIZE_MAX wraps to 0, which would pass a test against the length 4; comparing the
    // count with the 3 bytes left cannot wrap.
    EXPECT_EQ(rd_skip(&r3, SIZE_MAX), nullptr);
    EXPECT_TRUE(r3.failed);
    EXPECT_EQ(r3.off, 1u);
}

// One rd_text call: `len` counts the input bytes, closing zero included where there is one, and
// `cap` is the room offered for the result. A null `text` means the output is not read as a
// string, since with no room not even a zero byte can be stored.
struct text_case {
    const char *why;
    const char *bytes;
    std::size_t len;
    // Must stay below the 64 bytes of the test's output array, because the byte at this index is
    // checked as well.
    std::size_t cap;
    bool ok;
    const char *text;
};

TEST(BoundedReader, TextsAreBoundedByBufferAndData)
{
    static const text_case cases[] = {
        {"empty text is its zero byte", "\0", 1, 40, true, ""},
        {"39 characters fill a 40-byte field", "123456789012345678901234567890123456789\0", 40, 40, true,
         "123456789012345678901234567890123456789"},
        {"40 characters do not fit 40 bytes", "1234567890123456789012345678901234567890\0", 41, 40, false, ""},
        {"data ends before the zero byte", "abc", 3, 40, false, ""},
        {"no data at all", "", 0, 40, false, ""},
        {"no room at all", "\0", 1, 0, false, nullptr},
    };
    for (const auto &c : cases) {
        rd_cursor r = rd_open(c.bytes, c.len, 1);
        char out[64];
        // The filler makes a missing terminator or a write past the room visible.
        std::memset(out, 'Z', sizeof out);
        std::size_t n = rd_text(&r, out, c.cap);
        EXPECT_EQ(!r.failed, c.ok) << c.why;
        // Failed reads with room are checked here too: they must leave an empty string and return
        // 0.
        if (c.text) {
            EXPECT_STREQ(out, c.text) << c.why;
            EXPECT_EQ(n, std::strlen(c.text)) << c.why;
        }
        EXPECT_EQ(out[c.cap], 'Z') << c.why << ": wrote past the buffer";
        // The cursor stays at the start even when the scan ran through the data, as with "abc", so
        // a failed text is never half consumed.
        if (!c.ok) {
            EXPECT_EQ(r.off, 0u) << c.why;
        }
    }
}

TEST(BoundedWriter, RefusesWhatDoesNotFit)
{
    // The writer is given only 4 of the 5 bytes; the last one shows any overrun.
    unsigned char buf[5] = {9, 9, 9, 9, 9};
    wr_cursor w = wr_open(buf, 4, 1);
    wr_u16(&w, 1);
    wr_u32(&w, 2);  // only 2 bytes of room left
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(w.off, 2u);
    // One byte would fit at offset 2, so finding 9 there proves both that the refused 32-bit write
    // stored nothing and that the failure sticks.
    wr_u8(&w, 7);  // sticky
    EXPECT_EQ(buf[2], 9);
    EXPECT_EQ(buf[4], 9);
}

TEST(BoundedReader, SeekAndSkipTextStayInside)
{
    const unsigned char wire[] = {'a', 'b', 0, 'c', 0, 7};
    rd_cursor r = rd_open(wire, sizeof wire, 1);
    // Each skip returns the text's start and moves past its zero byte: offset 0 to 3, then to 5,
    // where the 7 lies.
    EXPECT_STREQ(rd_skip_text(&r), "ab");
    EXPECT_STREQ(rd_skip_text(&r), "c");
    EXPECT_EQ(rd_u8(&r), 7u);
    EXPECT_EQ(rd_skip_text(&r), nullptr) << "nothing left";
    EXPECT_TRUE(r.failed);

    rd_cursor s = rd_open(wire, sizeof wire, 1);
    // Positions count from the start of the data, not from the cursor.
    rd_seek(&s, 5);
    EXPECT_EQ(rd_u8(&s), 7u);
    rd_seek(&s, sizeof wire);
    EXPECT_FALSE(s.failed) << "the end itself is a place";
    rd_seek(&s, sizeof wire + 1);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.off, sizeof wire) << "a failed seek does not move";

    const unsigned char open_text[] = {'x', 'y'};
    rd_cursor t = rd_open(open_text, sizeof open_text, 1);
    EXPECT_EQ(rd_skip_text(&t), nullptr) << "no zero byte before the end";
    EXPECT_EQ(t.off, 0u);
}

TEST(BoundedWriter, SeekStaysInside)
{
    unsigned char buf[4] = {9, 9, 9, 9};
    wr_cursor w = wr_open(buf, 3, 1);
    wr_seek(&w, 2);
    wr_u8(&w, 1);
    EXPECT_EQ(buf[2], 1);
    // The end, 3, would be allowed; 4 lies inside the array but outside the writer's bound, and
    // the cursor stays where the last write left it.
    wr_seek(&w, 4);
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(w.off, 3u);
    EXPECT_EQ(buf[3], 9);
}

// The client module's own helpers, compiled into this test with its main
// renamed: how the checksum argument is read, and the dump file's layout,
// its appending, its closing and its silence when it cannot be opened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "support/harness.h"

#define main quendel_client_main
#include "client/quendel.cpp"
#undef main

namespace {

struct checksum_case {
    const char *text;
    int32_t value;
};

class Checksum : public ::testing::TestWithParam<checksum_case> {};

TEST_P(Checksum, ReadLikeASignedDecimal)
{
    EXPECT_EQ(static_cast<int32_t>(k4::decimal_low32(GetParam().text)), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, Checksum,
                         ::testing::Values(checksum_case{"abc", 0}, checksum_case{"-5", -5}, checksum_case{"12x", 12},
                                           checksum_case{"100000", 100000}, checksum_case{"-1", -1},
                                           checksum_case{"", 0}, checksum_case{"-", 0}, checksum_case{"+-3", 0},
                                           checksum_case{" \t\n+42", 42}, checksum_case{"4 2", 4},
                                           checksum_case{"2147483647", INT32_MAX},
                                           checksum_case{"-2147483648", INT32_MIN},
                                           checksum_case{"4294967297", 1}));  // beyond 32 bits: wraps

// Runs `body` in a fresh directory, where "dump" is written.
std::string dump_in_temp(const std::function<void()> &body)
{
    k4test::temp_dir dir;
    char old[4096];
    if (getcwd(old, sizeof old) == nullptr || chdir(dir.path().c_str()) != 0)
        std::abort();
    body();
    std::string text = k4test::read_file(dir.file("dump"));
    if (chdir(old) != 0)
        std::abort();
    return text;
}

TEST(Dump, NoBytesGivesTheLabelAndAnEmptyLine)
{
    EXPECT_EQ(dump_in_temp([] { quendel::dump("hdr", nullptr, 0); }), "hdr\n\n");
}

// The first entry stands alone on the first line, then forty to a line;
// the byte as a signed number, then itself when it is graphic.
TEST(Dump, SignedNumbersGraphicCharactersFortyALine)
{
    unsigned char b[42];
    for (int i = 0; i < 42; i++)
        b[i] = static_cast<unsigned char>('A' + i % 26);
    b[1] = 0x20;  // a blank is not graphic
    b[2] = 0xff;  // -1
    b[3] = 0x80;  // -128
    b[4] = 0x7e;  // '~', the last graphic one
    b[5] = 0x7f;  // not graphic
    std::string want = "label\n";
    for (const char *entry : {" 65A\n", " 32  ", " -1  ", "-128  ", "126~ ", "127  "})
        want += entry;
    for (int i = 6; i < 42; i++) {  // letters: two digits, graphic
        want += ' ';
        want += std::to_string(b[i]);
        want += static_cast<char>(b[i]);
        want += i == 40 ? '\n' : ' ';
    }
    want += "\n";
    EXPECT_EQ(dump_in_temp([&] { quendel::dump("label", b, 42); }), want);
}

int open_descriptors()
{
    int n = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            n++;
    return n;
}

TEST(Dump, AppendsAndClosesEachTime)
{
    unsigned char b[1] = {'x'};
    int before = -1, after = -1;
    std::string text = dump_in_temp([&] {
        before = open_descriptors();
        for (int i = 0; i < 10; i++)
            quendel::dump("d", b, 1);
        after = open_descriptors();
    });
    EXPECT_EQ(after, before) << "no stream is left open";
    std::string one = "d\n120x\n\n";
    std::string want;
    for (int i = 0; i < 10; i++)
        want += one;
    EXPECT_EQ(text, want);
}

TEST(Dump, UnwritableDirectoryWritesNothing)
{
    k4test::temp_dir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(mkdir("dump", 0700), 0);  // a directory named dump cannot be opened for appending
    unsigned char b[1] = {'x'};
    quendel::dump("d", b, 1);
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace

// Key parity and the weak-key test: the table keys, their near misses and
// the parity fix-up on every byte value.
#include <gtest/gtest.h>

#include "des_fixtures.h"

using namespace des_test;

namespace {

int ones(unsigned v)
{
    int n = 0;
    for (; v; v >>= 1)
        n += static_cast<int>(v & 1u);
    return n;
}

TEST(Parity, CheckAndFixupOnEveryByteValueInEveryPosition)
{
    for (int pos = 0; pos < 8; pos++) {
        for (unsigned b = 0; b < 256; b++) {
            block key;
            key.fill(0x80);  // one bit a byte: odd
            key[static_cast<std::size_t>(pos)] = static_cast<unsigned char>(b);
            EXPECT_EQ(k4::des_check_key_parity(key.data()), ones(b) % 2) << pos << " " << b;
            block fixed = key;
            k4::des_fixup_key_parity(fixed.data());
            EXPECT_EQ(k4::des_check_key_parity(fixed.data()), 1);
            unsigned char f = fixed[static_cast<std::size_t>(pos)];
            EXPECT_EQ(f & 0xFE, b & 0xFE) << "upper seven bits kept";
            if (ones(b) % 2) {
                EXPECT_EQ(f, b) << "a correct byte is left alone";
            }
            for (int i = 0; i < 8; i++) {
                if (i != pos) {
                    EXPECT_EQ(fixed[static_cast<std::size_t>(i)], 0x80);
                }
            }
        }
    }
}

TEST(Parity, ZeroKeyFixesUpToTheFirstWeakKey)
{
    block key{};
    EXPECT_EQ(k4::des_check_key_parity(key.data()), 0);
    EXPECT_EQ(k4::des_is_weak_key(key.data()), 0) << "the table holds odd-parity forms only";
    k4::des_fixup_key_parity(key.data());
    block ones_key;
    ones_key.fill(0x01);
    EXPECT_EQ(key, ones_key);
    EXPECT_EQ(k4::des_is_weak_key(key.data()), 1);
}

// Each table key with any single bit flipped is no longer in the table:
// the comparison is of all 8 bytes, parity bits included.
TEST(WeakKeys, EveryOneBitNeighbourIsNotWeak)
{
    auto lines = read_kat("fips74-weak-keys.txt");
    ASSERT_EQ(lines.size(), 16u);
    for (const auto &line : lines) {
        block key = to_block(from_hex(line.fields[0]));
        ASSERT_EQ(k4::des_is_weak_key(key.data()), 1) << line.where;
        for (int bit = 0; bit < 64; bit++) {
            block near = key;
            near[static_cast<std::size_t>(bit / 8)] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_EQ(k4::des_is_weak_key(near.data()), 0) << line.where << " bit " << bit;
            if (bit % 8 == 0) {
                EXPECT_EQ(k4::des_check_key_parity(near.data()), 0);
                k4::des_key_schedule ks;
                EXPECT_EQ(k4::des_key_sched(near.data(), ks), -1) << "parity is tested first";
            }
        }
    }
}

// Exactly sixteen keys of odd parity are weak: the 2^56 odd-parity keys are
// too many to walk, but every key whose bytes come from the weak keys'
// byte values is, and it finds the sixteen and no others.
TEST(WeakKeys, OnlyTheSixteenAmongKeysOfTheirByteValues)
{
    const unsigned char values[] = {0x01, 0xFE, 0x1F, 0xE0, 0x0E, 0xF1};
    int weak = 0;
    block key;
    for (int n = 0; n < 6 * 6 * 6 * 6 * 6 * 6 * 6 * 6; n++) {
        int m = n;
        for (auto &b : key) {
            b = values[m % 6];
            m /= 6;
        }
        weak += k4::des_is_weak_key(key.data());
    }
    EXPECT_EQ(weak, 16);
}

}  // namespace

// PCBC mode's contract: whole output blocks, iv never written, nothing done
// for a length of 0 or less, no state kept between calls, an error in one
// cipher block spreading to every later block.
#include <gtest/gtest.h>

#include "pcbc_fixture.h"

using namespace des_test;

namespace {

TEST_F(pcbc_fixture, OneByteGivesOneBlockThatDeciphersZeroFilled)
{
    bytes one = {0x42};
    bytes cipher = ours(one, 1, 1, false);
    ASSERT_EQ(cipher.size(), 8u);
    EXPECT_EQ(ours(cipher, 8, 0, false), (bytes{0x42, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(pcbc_fixture, NothingHappensForZeroOrNegativeLength)
{
    for (int32_t length : {0, -1, -8, INT32_MIN}) {
        for (int encrypt : {1, 0}) {
            bytes in(16, 0x11), out(16, 0x22);
            block iv_copy = iv;
            EXPECT_EQ(k4::des_pcbc_encrypt(in.data(), out.data(), length, ks, iv_copy.data(), encrypt), 0);
            EXPECT_EQ(out, bytes(16, 0x22)) << length;
            EXPECT_EQ(in, bytes(16, 0x11));
            EXPECT_EQ(iv_copy, iv);
        }
    }
    // A null buffer is never touched either.
    EXPECT_EQ(k4::des_pcbc_encrypt(nullptr, nullptr, 0, ks, iv.data(), 1), 0);
}

TEST_F(pcbc_fixture, NoStateCarriesFromOneCallToTheNext)
{
    bytes data = rnd.next_bytes(40);
    bytes first = ours(data, 37, 1, false);
    bytes other = ours(rnd.next_bytes(24), 24, 0, false);  // a decipherment in between
    EXPECT_EQ(ours(data, 37, 1, false), first);
}

TEST_F(pcbc_fixture, EncryptValuesOtherThanZeroAllEncipher)
{
    bytes data = rnd.next_bytes(24);
    bytes want = ours(data, 24, 1, false);
    for (int encrypt : {2, -1, 0x10000}) {
        EXPECT_EQ(ours(data, 24, encrypt, false), want) << encrypt;
    }
}

// A change in cipher block k spoils the decipherment of block k and of every
// block after it, and of no block before it.
TEST_F(pcbc_fixture, DamageSpreadsToEveryLaterBlock)
{
    const std::size_t blocks = 8;
    bytes data = rnd.next_bytes(8 * blocks);
    bytes cipher = ours(data, data.size(), 1, false);
    for (std::size_t k = 0; k < blocks; k++) {
        for (std::size_t byte : {0u, 7u}) {
            bytes damaged = cipher;
            damaged[8 * k + byte] ^= 0x01;
            bytes plain = ours(damaged, damaged.size(), 0, false);
            for (std::size_t b = 0; b < blocks; b++) {
                bool same =
                    std::equal(plain.begin() + static_cast<long>(8 * b), plain.begin() + static_cast<long>(8 * b + 8),
                               data.begin() + static_cast<long>(8 * b));
                EXPECT_EQ(same, b < k) << "damage in block " << k << ", block " << b;
            }
        }
    }
}

}  // namespace

// PCBC mode: agreement with OpenSSL's DES_pcbc_encrypt for every length up to
// 64 and for long buffers, in place and apart, and the mode's contract: whole
// output blocks, iv never written, nothing done for a length of 0 or less,
// an error in one cipher block spreading to every later block.
#include <gtest/gtest.h>

#include "des_fixtures.h"

using namespace des_test;

namespace {

std::size_t whole(std::size_t n)
{
    return (n + 7) / 8 * 8;
}

// OpenSSL's PCBC over `in`. Deciphering it reads whole blocks as ours does
// when given the rounded-up length.
bytes reference_pcbc(const bytes &in, std::size_t length, const block &key, const block &iv,
                     bool encrypt)
{
    reference_schedule ref(key.data());
    DES_cblock v;
    std::memcpy(v, iv.data(), 8);
    bytes out(whole(length), 0);
    long n = static_cast<long>(encrypt ? length : whole(length));
    if (n > 0)
        DES_pcbc_encrypt(in.data(), out.data(), n, &ref.ks, &v, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    return out;
}

struct pcbc_fixture : testing::Test {
    random_source rnd;
    block key = rnd.next_key();
    block iv = rnd.next_block();
    k4::des_key_schedule ks;
    void SetUp() override { ASSERT_EQ(k4::des_key_sched(key.data(), ks), 0); }

    // Our PCBC of the first `length` bytes of `in`, apart or in place; the
    // output buffer carries 8 canary bytes past the whole blocks.
    bytes ours(const bytes &in, std::size_t length, int encrypt, bool in_place)
    {
        std::size_t n = whole(length);
        bytes buf(n + 8, 0xC5);
        const unsigned char *src = in.data();
        if (in_place) {
            std::copy(in.begin(), in.begin() + static_cast<long>(std::min(in.size(), n)), buf.begin());
            src = buf.data();
        }
        block iv_copy = iv;
        EXPECT_EQ(k4::des_pcbc_encrypt(src, buf.data(), static_cast<int32_t>(length), ks,
                                       iv_copy.data(), encrypt), 0);
        EXPECT_EQ(iv_copy, iv) << "iv written";
        for (std::size_t i = n; i < n + 8; i++)
            EXPECT_EQ(buf[i], 0xC5) << "written past the last block";
        buf.resize(n);
        return buf;
    }
};

TEST_F(pcbc_fixture, EveryLengthUpTo64AgreesWithOpenSSL)
{
    for (std::size_t length = 0; length <= 64; length++) {
        SCOPED_TRACE("length " + std::to_string(length));
        bytes data = rnd.next_bytes(whole(length));
        // A short last block is zero-filled: the bytes past `length` must
        // not be read into the cipher text.
        bytes tail_garbage = data;
        for (std::size_t i = length; i < tail_garbage.size(); i++)
            tail_garbage[i] = 0xFF;
        bytes want = reference_pcbc(data, length, key, iv, true);
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(in_place ? "in place" : "apart");
            EXPECT_EQ(ours(data, length, 1, in_place), want);
            EXPECT_EQ(ours(tail_garbage, length, 1, in_place), want);
            // Deciphering always takes whole blocks.
            EXPECT_EQ(ours(want, length, 0, in_place), reference_pcbc(want, length, key, iv, false));
            bytes plain = data;
            std::fill(plain.begin() + static_cast<long>(length), plain.end(), 0);
            EXPECT_EQ(ours(want, whole(length), 0, in_place), plain);
        }
    }
}

TEST_F(pcbc_fixture, LongBuffersAgreeWithOpenSSL)
{
    for (std::size_t length : {1000u, 1024u, 4093u, 65536u, 1048576u + 3u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        bytes data = rnd.next_bytes(whole(length));
        bytes want = reference_pcbc(data, length, key, iv, true);
        for (bool in_place : {false, true}) {
            bytes got = ours(data, length, 1, in_place);
            ASSERT_EQ(got, want) << (in_place ? "in place" : "apart");
            ASSERT_EQ(ours(got, length, 0, in_place), reference_pcbc(got, length, key, iv, false));
        }
    }
}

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
                bool same = std::equal(plain.begin() + static_cast<long>(8 * b),
                                       plain.begin() + static_cast<long>(8 * b + 8),
                                       data.begin() + static_cast<long>(8 * b));
                EXPECT_EQ(same, b < k) << "damage in block " << k << ", block " << b;
            }
        }
    }
}

}  // namespace

// This DES against OpenSSL's libcrypto DES: random keys and blocks in both
// directions, any key through the unchecked schedule, and PCBC against
// DES_pcbc_encrypt for every length up to 64 and for long buffers, in place
// and apart.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include "../des_fixtures.h"
#include "../pcbc_fixture.h"

using namespace des_test;

namespace {

// OpenSSL's schedule of the same key, made without its own checks.
struct reference_schedule {
    DES_key_schedule ks;
    explicit reference_schedule(const unsigned char *key)
    {
        DES_cblock k;
        std::memcpy(k, key, 8);
        DES_set_key_unchecked(&k, &ks);
    }
    block ecb(const block &in, bool encrypt)
    {
        DES_cblock i, o;
        std::memcpy(i, in.data(), 8);
        DES_ecb_encrypt(&i, &o, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        block out;
        std::memcpy(out.data(), o, 8);
        return out;
    }
};

// OpenSSL's PCBC over `in`. Deciphering, it is given the rounded-up length,
// for ours always reads whole blocks.
bytes reference_pcbc(const bytes &in, std::size_t length, const block &key, const block &iv, bool encrypt)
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

TEST(CipherCrossCheck, RandomKeysAndBlocksAgreeWithOpenSSL)
{
    random_source rnd;
    for (int n = 0; n < 100000; n++) {
        k4::des_key_schedule ks;
        block key = rnd.next_scheduled(ks);
        block in = rnd.next_block();
        reference_schedule ref(key.data());
        block enc = ecb(in, ks, 1);
        ASSERT_EQ(enc, ref.ecb(in, true)) << "case " << n;
        ASSERT_EQ(ecb(in, ks, 0), ref.ecb(in, false)) << "case " << n;
        ASSERT_EQ(ecb(enc, ks, 0), in) << "case " << n;
    }
}

// Keys that des_key_sched refuses still encipher as the standard says
// through the unchecked step.
TEST(CipherCrossCheck, UncheckedScheduleOfAnyKeyAgreesWithOpenSSL)
{
    random_source rnd;
    for (int n = 0; n < 2000; n++) {
        block key = rnd.next_block();  // any parity
        block in = rnd.next_block();
        unchecked_schedule ks(key.data());
        reference_schedule ref(key.data());
        ASSERT_EQ(ecb(in, ks.ks, 1), ref.ecb(in, true)) << "case " << n;
        ASSERT_EQ(ecb(in, ks.ks, 0), ref.ecb(in, false)) << "case " << n;
    }
}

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

}  // namespace

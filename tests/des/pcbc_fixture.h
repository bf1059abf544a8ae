// A PCBC test fixture: a random accepted key and iv, and a run of
// des_pcbc_encrypt that checks the iv is untouched and nothing is written
// past the whole blocks.
#ifndef K4_TESTS_DES_PCBC_FIXTURE_H
#define K4_TESTS_DES_PCBC_FIXTURE_H

#include <algorithm>

#include "des_fixtures.h"

namespace des_test {

inline std::size_t whole(std::size_t n) { return (n + 7) / 8 * 8; }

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
        EXPECT_EQ(k4::des_pcbc_encrypt(src, buf.data(), static_cast<int32_t>(length), ks, iv_copy.data(), encrypt), 0);
        EXPECT_EQ(iv_copy, iv) << "iv written";
        for (std::size_t i = n; i < n + 8; i++)
            EXPECT_EQ(buf[i], 0xC5) << "written past the last block";
        buf.resize(n);
        return buf;
    }
};

}  // namespace des_test

#endif

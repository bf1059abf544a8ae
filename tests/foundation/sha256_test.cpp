// SHA-256 against the examples of FIPS 180-2 (Appendix B: one block, two
// blocks, a million bytes) and NIST's digest of the empty message, taken
// whole and in every split of the input, since the hasher takes its bytes
// piece by piece.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kerberos/sha256.h"

namespace {

std::string hex(const unsigned char *p, std::size_t n)
{
    std::string s;
    char two[3];
    for (std::size_t i = 0; i < n; i++) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

struct known_answer {
    const char *what;
    std::string message;
    const char *digest;
};

const known_answer answers[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"B.1, one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"B.2, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"B.3, a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownAnswers)
{
    for (const known_answer &k : answers) {
        unsigned char out[k4::SHA256_LEN];
        k4::sha256(k.message.data(), k.message.size(), out);
        EXPECT_EQ(hex(out, sizeof out), k.digest) << k.what;
    }
}

TEST(Sha256, AnySplitOfTheInputGivesTheSameDigest)
{
    const known_answer &two_blocks = answers[2];
    const std::string &m = two_blocks.message;
    for (std::size_t cut = 0; cut <= m.size(); cut++) {
        k4::sha256_ctx c;
        k4::sha256_init(&c);
        k4::sha256_update(&c, m.data(), cut);
        k4::sha256_update(&c, nullptr, 0);
        k4::sha256_update(&c, m.data() + cut, m.size() - cut);
        unsigned char out[k4::SHA256_LEN];
        k4::sha256_final(&c, out);
        ASSERT_EQ(hex(out, sizeof out), two_blocks.digest) << cut;
    }
}

}  // namespace

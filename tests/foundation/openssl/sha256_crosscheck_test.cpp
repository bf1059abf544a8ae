// SHA-256 and the replay caches' digest beside OpenSSL's libcrypto, over
// every message length around the padding's edges (55, 56 and 64 bytes
// into a block) and the digest's documented layout rebuilt by hand.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>
#include <vector>

#include "kerberos/replay.h"
#include "kerberos/sha256.h"

namespace {

std::vector<unsigned char> theirs(const std::vector<unsigned char> &m)
{
    std::vector<unsigned char> out(SHA256_DIGEST_LENGTH);
    SHA256(m.data(), m.size(), out.data());
    return out;
}

TEST(Sha256OpenSsl, EveryLengthUpToFourBlocks)
{
    std::vector<unsigned char> m;
    for (std::size_t n = 0; n <= 256; n++) {
        std::vector<unsigned char> ours(k4::SHA256_LEN);
        k4::sha256(m.data(), m.size(), ours.data());
        ASSERT_EQ(ours, theirs(m)) << n;
        m.push_back(static_cast<unsigned char>(n * 37 + 11));
    }
}

void put_field(std::vector<unsigned char> *m, const std::string &field)
{
    const std::size_t n = field.size();
    for (int shift : {24, 16, 8, 0})
        m->push_back(static_cast<unsigned char>(n >> shift));
    m->insert(m->end(), field.begin(), field.end());
}

// The layout server.h gives a cache that must compute the same digest
// elsewhere: each field's length in 4 bytes, most significant first, then
// its bytes; the names without their zero bytes.
TEST(Sha256OpenSsl, TheReplayDigestIsTheDocumentedLayout)
{
    const std::string sealed("\x01\x00\xfe\x7f sealed bytes\x00\x00", 19);
    std::vector<unsigned char> m;
    for (const std::string &field : {std::string("joe"), std::string(""), std::string("ATHENA.EXAMPLE"), sealed})
        put_field(&m, field);
    std::vector<unsigned char> ours(k4::K4_REPLAY_DIGEST_LEN);
    k4::replay_digest("joe", "", "ATHENA.EXAMPLE", reinterpret_cast<const unsigned char *>(sealed.data()),
                      sealed.size(), ours.data());
    EXPECT_EQ(ours, theirs(m));
}

}  // namespace

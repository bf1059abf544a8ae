// The password-to-key folding, on OpenSSL's DES: the published known answers
// step by step, the empty password, and agreement with OpenSSL's own
// function wherever no weak-key correction is involved.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/des.h>

#include <fstream>
#include <sstream>

#include "peer_fixture.h"
#include "kerberos/string_to_key.h"

using namespace peers_test;

namespace {

std::string unhex(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

k4::string_to_key_steps steps_of(const std::string &text)
{
    k4::string_to_key_steps s;
    k4::string_to_key_detail(reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                             peers::ossl_cbc_checksum, peers::ossl_is_weak, &s);
    return s;
}

// tests/data/des/rfc3961-des-string-to-key.txt: password salt fanfold intermediate key.
TEST(string_to_key, PublishedAnswersStepByStep)
{
    std::ifstream in(std::string(K4_DES_DATA_DIR) + "/rfc3961-des-string-to-key.txt");
    ASSERT_TRUE(in) << "known-answer file missing";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream w(line);
        std::string password, salt, fanfold, intermediate, key;
        ASSERT_TRUE(w >> password >> salt >> fanfold >> intermediate >> key) << line;
        k4::string_to_key_steps s = steps_of(unhex(password) + unhex(salt));
        EXPECT_EQ(peers::hex_key(s.fanfold), fanfold) << line;
        EXPECT_EQ(peers::hex_key(s.intermediate), intermediate) << line;
        EXPECT_EQ(peers::hex_key(s.key), key) << line;
        EXPECT_EQ(peers::hex_key(peers::ossl_string_to_key(unhex(password) + unhex(salt))), key) << line;
        rows++;
    }
    EXPECT_GT(rows, 0);
}

// The empty password counts as one block of zero bytes: no fold, the weak
// key 0101010101010101 corrected, then the checksum of that zero block.
TEST(string_to_key, EmptyPasswordIsOneZeroBlock)
{
    k4::string_to_key_steps empty = steps_of("");
    k4::string_to_key_steps zeros = steps_of(std::string(8, '\0'));
    EXPECT_EQ(peers::hex_key(empty.fanfold), "0000000000000000");
    EXPECT_EQ(peers::hex_key(empty.intermediate), "01010101010101f1");
    EXPECT_EQ(empty.key, zeros.key);
    EXPECT_FALSE(peers::ossl_is_weak(empty.key));
}

// OpenSSL's DES_string_to_key is the same folding without the weak-key
// correction; on texts where no step meets a weak key the two must agree.
TEST(string_to_key, AgreesWithOpenSslWithoutWeakKeys)
{
    int compared = 0;
    for (std::size_t len = 1; len <= 40; len++) {
        std::string text;
        for (std::size_t i = 0; i < len; i++)
            text += static_cast<char>(' ' + (i * 7 + len * 13) % 95);
        k4::string_to_key_steps s = steps_of(text);
        key_block plain_parity = s.fanfold;
        k4::odd_parity(plain_parity);
        if (peers::ossl_is_weak(plain_parity))
            continue;
        DES_cblock theirs;
        DES_string_to_key(text.c_str(), &theirs);
        key_block t{};
        std::memcpy(t.data(), theirs, 8);
        if (peers::ossl_is_weak(t))
            continue;
        EXPECT_EQ(peers::hex_key(s.key), peers::hex_key(t)) << text;
        compared++;
    }
    EXPECT_GT(compared, 30);
}

TEST(string_to_key, ParityAndWeakCorrection)
{
    key_block k = {0x00, 0x01, 0xfe, 0xff, 0x80, 0x7f, 0x10, 0x11};
    k4::odd_parity(k);
    EXPECT_EQ(peers::hex_key(k), "0101fefe807f1010");
    // A semi-weak key moves off the list and keeps odd parity.
    key_block semi = key_of("01fe01fe01fe01fe");
    k4::weak_key_correction(semi, peers::ossl_is_weak);
    EXPECT_EQ(peers::hex_key(semi), "01fe01fe01fe010e");
    DES_cblock c;
    std::memcpy(c, semi.data(), 8);
    EXPECT_EQ(DES_check_key_parity(&c), 1);
}

}  // namespace

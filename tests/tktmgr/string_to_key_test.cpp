// The password's key as tktmgr login makes it with the project's DES: the
// RFC 3961 known answers (salt appended to the password), every step, and the
// empty password, which that RFC leaves undefined.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "des/des.h"
#include "kerberos/string_to_key.h"
#include "support/harness.h"

namespace {

std::vector<unsigned char> unhex(const std::string &h)
{
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// k4::key_block and the harness's des_key are the same 8-byte array.
std::string hex(const k4::key_block &k) { return k4test::key_hex(k); }

struct known_answer {
    std::string password, salt, fanfold, intermediate, key;  // hex
};

std::vector<known_answer> rfc3961_vectors()
{
    std::ifstream f(std::string(K4_DES_DATA_DIR) + "/rfc3961-des-string-to-key.txt");
    std::vector<known_answer> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        known_answer k;
        in >> k.password >> k.salt >> k.fanfold >> k.intermediate >> k.key;
        out.push_back(k);
    }
    return out;
}

}  // namespace

TEST(LoginKey, Rfc3961KnownAnswersWithTheSaltAppended)
{
    std::vector<known_answer> table = rfc3961_vectors();
    ASSERT_EQ(table.size(), 4u) << "the known-answer file is missing or changed";
    for (const auto &k : table) {
        std::vector<unsigned char> text = unhex(k.password + k.salt);
        k4::string_to_key_steps steps{};
        ASSERT_TRUE(k4::des_string_to_key_steps(text.data(), text.size(), &steps));
        EXPECT_EQ(hex(steps.fanfold), k.fanfold) << "password " << k.password;
        EXPECT_EQ(hex(steps.intermediate), k.intermediate) << "password " << k.password;
        EXPECT_EQ(hex(steps.key), k.key) << "password " << k.password;
        k4::key_block key{};
        ASSERT_TRUE(k4::des_string_to_key(text.data(), text.size(), &key));
        EXPECT_EQ(hex(key), k.key);
    }
}

TEST(LoginKey, EmptyPasswordIsOneZeroBlock)
{
    // Folding nothing gives 0; with odd parity that is the weak key
    // 0101010101010101, moved off it by the correction of the last byte.
    k4::string_to_key_steps empty{};
    ASSERT_TRUE(k4::des_string_to_key_steps(nullptr, 0, &empty));
    EXPECT_EQ(hex(empty.fanfold), "0000000000000000");
    EXPECT_EQ(hex(empty.intermediate), "01010101010101f1");
    const unsigned char zeros[8] = {};
    k4::string_to_key_steps block{};
    ASSERT_TRUE(k4::des_string_to_key_steps(zeros, sizeof zeros, &block));
    EXPECT_EQ(hex(empty.key), hex(block.key));
    EXPECT_EQ(k4::des_check_key_parity(empty.key.data()), 1);
    EXPECT_EQ(k4::des_is_weak_key(empty.key.data()), 0);
}

// The public known-answer files: every ECB line in both directions, the
// result of des_key_sched for each key, the PCBC and CBC lines, the parity
// and weak-key lists and the string-to-key vectors built on this cipher.
#include <gtest/gtest.h>

#include <set>

#include "des_fixtures.h"

using namespace des_test;

namespace {

// Keys that des_key_sched refuses as weak or semi-weak.
const std::set<std::string> &weak_key_set()
{
    static const std::set<std::string> keys = [] {
        std::set<std::string> k;
        for (const auto &line : read_kat("fips74-weak-keys.txt"))
            k.insert(line.fields.at(0));
        return k;
    }();
    return keys;
}

// What des_key_sched must answer for a key: files with a class column say so;
// the others hold keys of odd parity, some of them weak.
int expected_sched_result(const kat_line &line)
{
    if (line.fields.size() > 3) {
        const std::string &cls = line.fields[3];
        if (cls == "even")
            return -1;
        if (cls == "weak")
            return -2;
        return 0;
    }
    return weak_key_set().count(line.fields[0]) ? -2 : 0;
}

class EcbFile : public testing::TestWithParam<const char *> {};

TEST_P(EcbFile, EveryLineBothWaysAndTheScheduleAnswer)
{
    auto lines = read_kat(GetParam());
    ASSERT_FALSE(lines.empty()) << "no data in " << GetParam();
    for (const auto &line : lines) {
        SCOPED_TRACE(line.where);
        ASSERT_GE(line.fields.size(), 3u);
        block key = to_block(from_hex(line.fields[0]));
        block plain = to_block(from_hex(line.fields[1]));
        block cipher = to_block(from_hex(line.fields[2]));

        unchecked_schedule ks(key.data());
        EXPECT_EQ(ecb(plain, ks.ks, 1), cipher);
        EXPECT_EQ(ecb(cipher, ks.ks, 0), plain);

        k4::des_key_schedule checked;
        std::memset(checked, 0xA5, sizeof checked);
        int want = expected_sched_result(line);
        EXPECT_EQ(k4::des_key_sched(key.data(), checked), want);
        if (want == 0) {
            EXPECT_EQ(std::memcmp(checked, ks.ks, sizeof checked), 0);
        } else {
            for (std::size_t i = 0; i < sizeof checked; i++)
                ASSERT_EQ(reinterpret_cast<unsigned char *>(checked)[i], 0xA5) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Known, EcbFile,
                         testing::Values("fips81-ecb.txt", "sp500-20-variable-plaintext.txt",
                                         "sp500-20-inverse-permutation.txt", "sp500-20-variable-key.txt",
                                         "sp500-20-permutation-operation.txt", "sp500-20-substitution-table.txt",
                                         "openssl-destest-ecb.txt"));

TEST(KnownPcbc, EnciphersWithZeroFillAndDeciphersWholeBlocks)
{
    for (const auto &line : read_kat("openssl-destest-pcbc.txt")) {
        SCOPED_TRACE(line.where);
        block key = to_block(from_hex(line.fields[0]));
        block iv = to_block(from_hex(line.fields[1]));
        bytes data = from_hex(line.fields[2]);
        bytes want = from_hex(line.fields[3]);
        ASSERT_EQ(want.size(), (data.size() + 7) / 8 * 8);

        k4::des_key_schedule ks;
        ASSERT_EQ(k4::des_key_sched(key.data(), ks), 0);
        bytes out(want.size(), 0xEE);
        k4::des_pcbc_encrypt(data.data(), out.data(), static_cast<int32_t>(data.size()), ks, iv.data(), 1);
        EXPECT_EQ(out, want);

        bytes back(want.size(), 0xEE);
        k4::des_pcbc_encrypt(want.data(), back.data(), static_cast<int32_t>(want.size()), ks, iv.data(), 0);
        bytes padded = data;
        padded.resize(want.size(), 0);
        EXPECT_EQ(back, padded);
    }
}

// CBC is no mode of this library; built here on des_ecb_encrypt, its lines
// check the cipher once more on chained, multi-block data.
TEST(KnownCbc, ChainedThroughTheBlockCipher)
{
    for (const char *file : {"fips81-cbc.txt", "openssl-destest-cbc.txt"}) {
        for (const auto &line : read_kat(file)) {
            SCOPED_TRACE(line.where);
            block key = to_block(from_hex(line.fields[0]));
            block chain = to_block(from_hex(line.fields[1]));
            bytes data = from_hex(line.fields[2]);
            bytes want = from_hex(line.fields[3]);
            data.resize(want.size(), 0);
            k4::des_key_schedule ks;
            ASSERT_EQ(k4::des_key_sched(key.data(), ks), 0);
            bytes out;
            for (std::size_t off = 0; off < data.size(); off += 8) {
                block in;
                for (std::size_t i = 0; i < 8; i++)
                    in[i] = static_cast<unsigned char>(data[off + i] ^ chain[i]);
                chain = ecb(in, ks, 1);
                out.insert(out.end(), chain.begin(), chain.end());
            }
            EXPECT_EQ(out, want);
        }
    }
}

// Files of "key expected" lines, each for one of the key tests.
struct key_list {
    const char *file;
    int (*test)(const k4::des_cblock);
};

class KeyList : public testing::TestWithParam<key_list> {};

TEST_P(KeyList, EveryKeyGivesTheListedAnswer)
{
    auto lines = read_kat(GetParam().file);
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines) {
        SCOPED_TRACE(line.where);
        block key = to_block(from_hex(line.fields.at(0)));
        EXPECT_EQ(GetParam().test(key.data()), std::stoi(line.fields.at(1)));
    }
}

INSTANTIATE_TEST_SUITE_P(Known, KeyList,
                         testing::Values(key_list{"openssl-destest-weak-keys.txt", k4::des_is_weak_key},
                                         key_list{"openssl-destest-parity.txt", k4::des_check_key_parity}));

// The sixteen keys of the standard's weak-key list behave as the list says:
// a weak key undoes itself, a semi-weak key undoes its partner, and the
// schedule refuses each one without touching the caller's schedule.
TEST(KnownKeys, WeakAndSemiWeakKeysBehaveAsListed)
{
    auto lines = read_kat("fips74-weak-keys.txt");
    ASSERT_EQ(lines.size(), 16u);
    random_source rnd;
    for (const auto &line : lines) {
        SCOPED_TRACE(line.where);
        block key = to_block(from_hex(line.fields[0]));
        EXPECT_EQ(k4::des_check_key_parity(key.data()), 1);
        EXPECT_EQ(k4::des_is_weak_key(key.data()), 1);

        k4::des_key_schedule ks;
        std::memset(ks, 0x5A, sizeof ks);
        k4::des_key_schedule before;
        std::memcpy(before, ks, sizeof ks);
        EXPECT_EQ(k4::des_key_sched(key.data(), ks), -2);
        EXPECT_EQ(std::memcmp(before, ks, sizeof ks), 0);

        block partner = line.fields[1] == "weak" ? key : to_block(from_hex(line.fields[2]));
        unchecked_schedule first(key.data()), second(partner.data());
        for (int n = 0; n < 8; n++) {
            block x = rnd.next_block();
            EXPECT_EQ(ecb(ecb(x, first.ks, 1), second.ks, 1), x);
        }
    }
}

// The string-to-key function of the peers' password keys, built here on
// this library's parity, weak-key and block operations.
TEST(KnownKeys, StringToKeyVectors)
{
    auto lines = read_kat("rfc3961-des-string-to-key.txt");
    ASSERT_EQ(lines.size(), 4u);
    auto correct = [](block &k) {
        k4::des_fixup_key_parity(k.data());
        if (k4::des_is_weak_key(k.data()))
            k[7] ^= 0xF0;
    };
    for (const auto &line : lines) {
        SCOPED_TRACE(line.where);
        bytes text = from_hex(line.fields[0]);
        bytes salt = from_hex(line.fields[1]);
        text.insert(text.end(), salt.begin(), salt.end());
        text.resize((text.size() + 7) / 8 * 8, 0);

        // Fan-fold: 56 bits a block, every second block reversed, XORed.
        std::array<int, 56> folded{};
        for (std::size_t off = 0, n = 0; off < text.size(); off += 8, n++) {
            std::array<int, 56> bits{};
            for (int i = 0; i < 8; i++)
                for (int j = 0; j < 7; j++)
                    bits[static_cast<std::size_t>(7 * i + j)] =
                        (text[off + static_cast<std::size_t>(i)] >> (6 - j)) & 1;
            for (std::size_t b = 0; b < 56; b++)
                folded[b] ^= n % 2 ? bits[55 - b] : bits[b];
        }
        block key{};
        for (std::size_t b = 0; b < 56; b++)
            key[b / 7] = static_cast<unsigned char>(key[b / 7] | folded[b] << (7 - b % 7));
        EXPECT_EQ(key, to_block(from_hex(line.fields[2])));
        correct(key);
        EXPECT_EQ(key, to_block(from_hex(line.fields[3])));

        k4::des_key_schedule ks;
        ASSERT_EQ(k4::des_key_sched(key.data(), ks), 0);
        block chain = key;
        for (std::size_t off = 0; off < text.size(); off += 8) {
            block in;
            for (std::size_t i = 0; i < 8; i++)
                in[i] = static_cast<unsigned char>(text[off + i] ^ chain[i]);
            chain = ecb(in, ks, 1);
        }
        correct(chain);
        EXPECT_EQ(chain, to_block(from_hex(line.fields[4])));
    }
}

}  // namespace

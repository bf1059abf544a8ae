// The block cipher and the key schedule: the schedule's byte layout against
// key_perm, the fixed permutations and S-boxes against the standard's tables,
// and the contract edges (encrypt values, in-place use, refused keys leave
// the schedule alone).
#include <gtest/gtest.h>

#include "des/perm.h"
#include "des_fixtures.h"

using namespace des_test;

namespace {

// The schedule's bytes as the layout defines them: bit j of slot r's first
// word is k_char[key_perm[r][j]], of its second word k_char[key_perm[r][32+j]],
// and bytes 6-7 are zero.
TEST(Schedule, LayoutFollowsKeyPerm)
{
    random_source rnd;
    for (int n = 0; n < 500; n++) {
        k4::des_key_schedule ks;
        auto bits = key_bits(rnd.next_scheduled(ks).data());
        for (std::size_t r = 0; r < 16; r++) {
            uint32_t w0 = 0, w1 = 0;
            for (std::size_t j = 0; j < 32; j++)
                w0 |= static_cast<uint32_t>(bits[static_cast<std::size_t>(k4::key_perm[r][j])]) << j;
            for (std::size_t j = 0; j < 16; j++)
                w1 |= static_cast<uint32_t>(bits[static_cast<std::size_t>(k4::key_perm[r][32 + j])]) << j;
            const unsigned char *s = ks[r]._;
            ASSERT_EQ(k4::load_le32(s), w0) << "slot " << r;
            ASSERT_EQ(s[4] | s[5] << 8, static_cast<int>(w1)) << "slot " << r;
            ASSERT_EQ(s[6], 0) << "slot " << r;
            ASSERT_EQ(s[7], 0) << "slot " << r;
        }
    }
}

TEST(Schedule, KeyPermNeverUsesAParityBitAndCoversTheKey)
{
    std::array<int, 64> uses{};
    for (const auto &row : k4::key_perm) {
        std::array<bool, 64> seen{};
        for (int idx : row) {
            ASSERT_GE(idx, 0);
            ASSERT_LT(idx, 64);
            EXPECT_NE(idx % 8, 0) << "parity bit " << idx;
            EXPECT_FALSE(seen[static_cast<std::size_t>(idx)]) << "bit used twice in a round";
            seen[static_cast<std::size_t>(idx)] = true;
            uses[static_cast<std::size_t>(idx)]++;
        }
    }
    // Each of the 56 key bits takes part in 12 to 15 of the 16 round keys.
    for (int idx = 0; idx < 64; idx++) {
        if (idx % 8 == 0)
            continue;
        EXPECT_GE(uses[static_cast<std::size_t>(idx)], 12) << idx;
        EXPECT_LE(uses[static_cast<std::size_t>(idx)], 15) << idx;
    }
}

// k_char serves only while the schedule is made: after every call, whatever
// its result, it holds no bit of the key.
TEST(Schedule, KCharIsWipedAfterEveryCall)
{
    const block good = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const block weak = {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E};
    const block bad = {0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    const std::array<char, 64> zero{};
    k4::des_key_schedule ks;
    EXPECT_EQ(k4::des_key_sched(good.data(), ks), 0);
    EXPECT_EQ(std::memcmp(k4::k_char, zero.data(), 64), 0) << "after a schedule was made";
    EXPECT_EQ(k4::des_key_sched(weak.data(), ks), -2);
    EXPECT_EQ(std::memcmp(k4::k_char, zero.data(), 64), 0) << "after a weak key";
    EXPECT_EQ(k4::des_key_sched(bad.data(), ks), -1);
    EXPECT_EQ(std::memcmp(k4::k_char, zero.data(), 64), 0) << "after a key of bad parity";
}

struct refused_key {
    const char *why;
    block key;
    int result;
};

TEST(Schedule, RefusedKeysLeaveTheScheduleUnchanged)
{
    const refused_key cases[] = {
        {"eight zero bytes: even parity before weakness", {0, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"one even byte in a good key", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEE}, -1},
        {"even first byte", {0x00, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, -1},
        {"weak key with a parity bit flipped", {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}, -1},
        {"weak key", {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, -2},
        {"semi-weak key", {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, -2},
        {"last semi-weak key", {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}, -2},
    };
    random_source rnd;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // A valid schedule of another key stays exactly as it was.
        k4::des_key_schedule ks, before;
        rnd.next_scheduled(ks);
        std::memcpy(before, ks, sizeof ks);
        EXPECT_EQ(k4::des_key_sched(c.key.data(), ks), c.result);
        EXPECT_EQ(std::memcmp(before, ks, sizeof ks), 0);
    }
}

TEST(Cipher, EveryNonZeroEncryptEnciphersOnlyZeroDeciphers)
{
    const block key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const block plain = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    const block cipher = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};  // FIPS 81 ECB
    k4::des_key_schedule ks;
    ASSERT_EQ(k4::des_key_sched(key.data(), ks), 0);
    for (int encrypt : {1, 2, -1, 0x100, INT32_MIN}) {
        SCOPED_TRACE(encrypt);
        EXPECT_EQ(ecb(plain, ks, encrypt), cipher);
    }
    EXPECT_EQ(ecb(cipher, ks, 0), plain);
}

TEST(Cipher, InPlaceEqualsSeparateBlocks)
{
    random_source rnd;
    for (int n = 0; n < 200; n++) {
        k4::des_key_schedule ks;
        rnd.next_scheduled(ks);
        for (int encrypt : {1, 0}) {
            block in = rnd.next_block();
            block separate = ecb(in, ks, encrypt);
            block same = in;
            EXPECT_EQ(k4::des_ecb_encrypt(same.data(), same.data(), ks, encrypt), 0);
            EXPECT_EQ(same, separate);
        }
    }
}

// The cipher writes its 8 bytes and nothing around them, and reads no more
// than 8 (the sanitizer build would catch a read past the array).
TEST(Cipher, WritesExactlyOneBlock)
{
    const block key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    k4::des_key_schedule ks;
    ASSERT_EQ(k4::des_key_sched(key.data(), ks), 0);
    unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::array<unsigned char, 24> out;
    out.fill(0xCC);
    k4::des_ecb_encrypt(in, out.data() + 8, ks, 1);
    for (std::size_t i = 0; i < 8; i++) {
        EXPECT_EQ(out[i], 0xCC);
        EXPECT_EQ(out[16 + i], 0xCC);
    }
}

TEST(Cipher, DebugLevelChangesNothing)
{
    const block key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const block in = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    int saved = k4::des_debug;
    std::vector<block> results;
    for (int level : {0, 1, 3, -1, 1000}) {
        k4::des_debug = level;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        k4::des_key_schedule ks;
        EXPECT_EQ(k4::des_key_sched(key.data(), ks), 0);
        block out = ecb(in, ks, 1);
        unsigned char buf[16] = {};
        k4::des_pcbc_encrypt(buf, buf, 16, ks, key.data(), 1);
        out[0] ^= buf[15];
        results.push_back(out);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    k4::des_debug = saved;
    for (const auto &r : results)
        EXPECT_EQ(r, results.front());
}

// ---- The pieces against the standard's tables --------------------------------

// Bit n (1..64) of a block as the standard numbers it, set alone.
uint64_t std_bit_le(int n) { return uint64_t{1} << k4::le_pos(n); }

TEST(Pieces, InitialPermutationMovesEachBitWhereTheTableSays)
{
    for (int i = 0; i < 64; i++) {
        int from = k4::ip[static_cast<std::size_t>(i)];
        EXPECT_EQ(k4::do_ip(std_bit_le(from)), uint64_t{1} << i) << "output bit " << i + 1;
    }
}

TEST(Pieces, FinalPermutationUndoesTheInitialOne)
{
    // FP takes the preoutput with its halves exchanged (R16 low).
    random_source rnd;
    for (int n = 0; n < 1000; n++) {
        block b = rnd.next_block();
        uint64_t x = static_cast<uint64_t>(k4::load_le32(b.data() + 4)) << 32 | k4::load_le32(b.data());
        uint64_t y = k4::do_ip(x);
        EXPECT_EQ(k4::do_fp(y), x);
    }
}

TEST(Pieces, PermutationPMovesEachBitWhereTheTableSays)
{
    for (int i = 0; i < 32; i++) {
        int from = k4::p[static_cast<std::size_t>(i)];
        EXPECT_EQ(k4::do_p(uint32_t{1} << (from - 1)), uint32_t{1} << i) << "output bit " << i + 1;
    }
}

// Every S-box and every input, read through the S-box layer at its place in
// the 48-bit value, against the standard's rows and columns.
TEST(Pieces, SBoxLayerMatchesTheStandardBoxes)
{
    for (unsigned g = 0; g < 8; g++) {
        for (unsigned v = 0; v < 64; v++) {
            // v in the standard's order: first input bit most significant.
            unsigned row = ((v >> 4) & 2u) | (v & 1u), col = (v >> 1) & 0xFu;
            unsigned want = (*k4::sboxes[g])[row][col];
            uint64_t x = 0;
            for (unsigned t = 0; t < 6; t++)  // input bit t+1 at internal bit 6g+t
                x |= static_cast<uint64_t>((v >> (5 - t)) & 1u) << (6 * g + t);
            uint32_t out = k4::sbox_layer(static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32));
            unsigned got = 0;
            for (unsigned t = 0; t < 4; t++)  // output bit t+1 at internal bit 4g+t
                got |= ((out >> (4 * g + t)) & 1u) << (3 - t);
            ASSERT_EQ(got, want) << "S" << g + 1 << " input " << v;
            // The other boxes see input 0 and give their row 0, column 0.
            for (unsigned h = 0; h < 8; h++) {
                if (h != g) {
                    ASSERT_EQ((out >> (4 * h)) & 0xFu, k4::S_adj[h][0]);
                }
            }
        }
    }
}

// The S-box layer reads its eight inputs as the three 16-bit bit-field
// records lay them out, inputs 3 and 6 in two pieces each.
TEST(Pieces, SBoxLayerReadsTheInputsAsTheRecordsSplitThem)
{
    random_source rnd;
    for (int n = 0; n < 20000; n++) {
        uint64_t v = rnd.gen();
        uint32_t w0 = static_cast<uint32_t>(v), w1 = static_cast<uint32_t>(v >> 32) & 0xFFFFu;
        k4::sbox_in_16_a a{};
        k4::sbox_in_16_b b{};
        k4::sbox_in_16_c c{};
        a.b0 = w0 & 0x3Fu, a.b1 = (w0 >> 6) & 0x3Fu, a.b2 = (w0 >> 12) & 0xFu;
        b.b2 = (w0 >> 16) & 0x3u, b.b3 = (w0 >> 18) & 0x3Fu, b.b4 = (w0 >> 24) & 0x3Fu, b.b5 = (w0 >> 30) & 0x3u;
        c.b5 = w1 & 0xFu, c.b6 = (w1 >> 4) & 0x3Fu, c.b7 = (w1 >> 10) & 0x3Fu;
        const unsigned in[8] = {a.b0, a.b1, a.b2 | unsigned{b.b2} << 4, b.b3, b.b4, b.b5 | unsigned{c.b5} << 2,
                                c.b6, c.b7};
        k4::sbox_out out{};
        out.b0 = k4::S_adj[0][in[0]] & 0x0Fu, out.b1 = k4::S_adj[1][in[1]] & 0x0Fu;
        out.b2 = k4::S_adj[2][in[2]] & 0x0Fu, out.b3 = k4::S_adj[3][in[3]] & 0x0Fu;
        out.b4 = k4::S_adj[4][in[4]] & 0x0Fu, out.b5 = k4::S_adj[5][in[5]] & 0x0Fu;
        out.b6 = k4::S_adj[6][in[6]] & 0x0Fu, out.b7 = k4::S_adj[7][in[7]] & 0x0Fu;
        uint32_t want = out.b0 | out.b1 << 4 | out.b2 << 8 | out.b3 << 12 | out.b4 << 16 | out.b5 << 20 | out.b6 << 24 |
                        static_cast<uint32_t>(out.b7) << 28;
        ASSERT_EQ(k4::sbox_layer(w0, w1), want) << std::hex << w0 << " " << w1;
    }
}

TEST(Pieces, SBoxRowsArePermutations)
{
    for (const auto *box : k4::sboxes) {
        for (const auto &row : *box) {
            std::array<bool, 16> seen{};
            for (unsigned char v : row) {
                ASSERT_LT(v, 16);
                EXPECT_FALSE(seen[v]);
                seen[v] = true;
            }
        }
    }
}

}  // namespace

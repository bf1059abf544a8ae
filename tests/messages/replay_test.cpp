// The replay cache behind krb_rd_req, on a clock the test moves: an
// accepted authenticator is refused again for as long as its time is within
// the skew window behind the clock (or ahead of it), however many others
// come in; two authenticators are told apart exactly when their client or
// sealed bytes differ; a cache full of live entries refuses, dropping none.
#include <gtest/gtest.h>

#include <vector>

#include "kerberos/replay.h"
#include "kerberos/replay_table.h"
#include "kerberos/server.h"
#include "messages/replay_fixture.h"

namespace {

using namespace replay_fixture;
using ReplayCache = ReplayTest;

TEST_F(ReplayCache, ARecordedRequestIsRefusedAfterTenThousandOthers)
{
    auto recorded = request(joe_, {start, 7});
    ASSERT_EQ(read(recorded.get()), 0);
    // Ten thousand other accepted requests, as a busy realm makes them within a minute.
    for (uint32_t i = 1; i <= 10000; i++)
        ASSERT_EQ(read({start - i % 60, static_cast<uint8_t>(i), i}), 0) << i;
    EXPECT_EQ(read(recorded.get()), k4::RD_AP_REPEAT);
    EXPECT_EQ(k4::replay_cache_size(), 10001u);
    clock_seconds += 300;
    EXPECT_EQ(read(recorded.get()), k4::RD_AP_REPEAT) << "300 seconds after: still within the window";
    EXPECT_EQ(read({start - 59, 1, 1}), k4::RD_AP_TIME) << "older ones are refused on their time";
}

// What the clock does between the first request and its replay, and what
// the replay meets.
TEST_F(ReplayCache, AnEntryStaysWhileItsTimeIsWithinTheWindowOrAhead)
{
    struct clock_case {
        const char *what;
        int32_t accepted_at;                    // the clock when the request is accepted, from start
        std::vector<int32_t> clock_on_the_way;  // the clock of other requests between, from start
        int32_t replayed_at;
        int expected;
    };
    const clock_case cases[] = {
        {"replayed at once", 0, {}, 0, k4::RD_AP_REPEAT},
        {"replayed exactly 300 s after", 0, {150, 300}, 300, k4::RD_AP_REPEAT},
        {"accepted 300 s ahead of the clock, replayed 600 s after", -300, {0, 150, 300}, 300, k4::RD_AP_REPEAT},
        // A clock stepped back puts the entry far ahead; it must still be there when the clock returns.
        {"the clock stepped back 400 s and returned", 0, {-400, -399, -200, 0}, 10, k4::RD_AP_REPEAT},
        {"the clock stepped back 1000 s and returned", 0, {-1000, 0}, 100, k4::RD_AP_REPEAT},
    };
    uint32_t checksum = 100;
    for (const clock_case &c : cases) {
        SCOPED_TRACE(c.what);
        k4::krb_set_replay_cache(nullptr, nullptr);
        clock_seconds = msgs::clock_now + c.accepted_at;
        auto recorded = request(joe_, {start, 7});
        ASSERT_EQ(read(recorded.get()), 0);
        for (int32_t at : c.clock_on_the_way) {
            clock_seconds = msgs::clock_now + at;
            ASSERT_EQ(read({static_cast<uint32_t>(clock_seconds), 9, checksum++}), 0);
        }
        clock_seconds = msgs::clock_now + c.replayed_at;
        EXPECT_EQ(read(recorded.get()), c.expected);
    }
}

// Pairs of requests: the second is a replay of the first only when its
// client and sealed bytes are the first's.
TEST_F(ReplayCache, TellsApartWhatTheSealedBytesTellApart)
{
    const k4::ap_ticket_fields ann = ticket_of("ann", "", "R");
    const k4::ap_ticket_fields joe_admin = ticket_of("joe", "admin", "R");
    const k4::ap_ticket_fields joe_elsewhere = ticket_of("joe", "", "S");
    struct pair_case {
        const char *what;
        const k4::ap_ticket_fields *second_client;
        stamp second;
        int expected;
    };
    const pair_case cases[] = {
        {"the same request", &joe_, {start, 7, 1}, k4::RD_AP_REPEAT},
        {"another checksum, same second and byte", &joe_, {start, 7, 2}, 0},
        {"another sub-second byte", &joe_, {start, 8, 1}, 0},
        {"another second", &joe_, {start - 1, 7, 1}, 0},
        {"another client, same stamp and checksum", &ann, {start, 7, 1}, 0},
        {"another instance of the client", &joe_admin, {start, 7, 1}, 0},
        {"the same name in another realm", &joe_elsewhere, {start, 7, 1}, 0},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.what);
        k4::krb_set_replay_cache(nullptr, nullptr);
        ASSERT_EQ(read({start, 7, 1}), 0);
        EXPECT_EQ(read(request(*c.second_client, c.second).get()), c.expected);
    }
}

// The digest a cache keys on, given the same sealed bytes with other names
// or the bytes split differently among the fields. Through krb_rd_req two
// clients do not send the same sealed bytes (the names are sealed in them),
// but a cache shared by services, hosts or a store of another kind compares
// only digests: these must differ wherever client or bytes do.
TEST(ReplayDigest, DiffersWhereverTheClientOrTheSealedBytesDo)
{
    struct input {
        const char *name, *instance, *realm;
        std::string sealed;
    };
    const input base{"joe", "", "R", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)};
    struct digest_case {
        const char *what;
        input other;
    };
    const digest_case cases[] = {
        {"another name", {"ann", "", "R", base.sealed}},
        {"another instance", {"joe", "admin", "R", base.sealed}},
        {"another realm", {"joe", "", "S", base.sealed}},
        {"the name's end moved into the instance", {"jo", "e", "R", base.sealed}},
        {"the instance's end moved into the realm", {"joe", "R", "", base.sealed}},
        {"the realm's end moved into the sealed bytes", {"joe", "", "", "R" + base.sealed}},
        {"one sealed byte changed", {"joe", "", "R", std::string("\x01\x02\x03\x04\x05\x06\x07\x09", 8)}},
        {"a sealed byte more", {"joe", "", "R", base.sealed + '\0'}},
    };
    auto digest_of = [](const input &in) {
        std::string d(k4::K4_REPLAY_DIGEST_LEN, '\0');
        k4::replay_digest(in.name, in.instance, in.realm, reinterpret_cast<const unsigned char *>(in.sealed.data()),
                          in.sealed.size(), reinterpret_cast<unsigned char *>(d.data()));
        return d;
    };
    const std::string mine = digest_of(base);
    EXPECT_EQ(digest_of(base), mine) << "the same input, the same digest";
    for (const digest_case &c : cases)
        EXPECT_NE(digest_of(c.other), mine) << c.what;
}

// What a cache behind the hook is handed: the client, the time and the
// digest of the client and the sealed authenticator as they came.
TEST_F(ReplayCache, TheHookIsHandedTheDigestOfTheSealedBytes)
{
    static std::vector<k4::replay_entry> seen;
    static int answer = 0;
    seen.clear();
    k4::krb_set_replay_cache(
        [](const k4::replay_entry *e, uint32_t, void *) {
            seen.push_back(*e);
            return answer;
        },
        nullptr);
    auto req = request(joe_, {start, 7});
    ASSERT_NE(req, nullptr);
    for (int refusal : {0, k4::K4_REPLAY_UNAVAILABLE, k4::K4_REPLAY_FULL}) {
        answer = refusal;
        EXPECT_EQ(read(req.get()), refusal) << "the hook's answer is the request's";
    }
    ASSERT_EQ(seen.size(), 3u);
    // The sealed authenticator is the request's tail, after its length byte and the ticket's.
    k4::ap_request_fields parts{};
    ASSERT_EQ(k4::ap_parse_request(req->dat, static_cast<std::size_t>(req->length), &parts), 0);
    unsigned char expected[k4::K4_REPLAY_DIGEST_LEN];
    k4::replay_digest("joe", "", "R", parts.authent, parts.authent_len, expected);
    EXPECT_STREQ(seen[0].pname, "joe");
    EXPECT_STREQ(seen[0].prealm, "R");
    EXPECT_EQ(seen[0].time_sec, start);
    EXPECT_EQ(seen[0].time_usec, 7);
    EXPECT_EQ(std::memcmp(seen[0].digest, expected, sizeof expected), 0);
    EXPECT_EQ(k4::replay_cache_size(), 0u) << "the built-in cache is not asked";
}

// A bound of 1 gives the smallest table: it fills up, refuses with its own
// code from then on, keeps every entry it took, and takes new ones again
// once old ones have left the window.
TEST_F(ReplayCache, AFullCacheRefusesAndDropsNothing)
{
    ASSERT_EQ(k4::krb_set_replay_cache_limit(1), 0);
    std::vector<stamp> accepted;
    int status = 0;
    for (uint32_t i = 0; status == 0; i++) {
        ASSERT_LE(i, k4::REPLAY_MIN_SLOTS) << "more accepted than the table has slots";
        stamp s{start - i % 300, static_cast<uint8_t>(i), i};
        status = read(s);
        if (status == 0)
            accepted.push_back(s);
    }
    EXPECT_EQ(status, k4::K4_REPLAY_FULL);
    EXPECT_STREQ(k4::krb_server_err_text(status), "Replay cache full");
    EXPECT_GE(accepted.size(), k4::REPLAY_MIN_SLOTS / 2) << "the bound's entries at least";
    EXPECT_EQ(k4::replay_cache_slots(), k4::REPLAY_MIN_SLOTS);
    for (const stamp &s : accepted)
        ASSERT_EQ(read(s), k4::RD_AP_REPEAT) << s.checksum;

    clock_seconds += 301;  // every entry has left the window
    EXPECT_EQ(read({start + 301, 0, 0}), 0);
}

TEST_F(ReplayCache, GrowsToItsBoundAndNoFurther)
{
    ASSERT_EQ(k4::krb_set_replay_cache_limit(3000), 0);
    uint32_t accepted = 0;
    for (int status = 0; status == 0; accepted += status == 0 ? 1 : 0) {
        ASSERT_LE(accepted, 8192u) << "more accepted than the bound's table has slots";
        status = read({start - accepted % 300, static_cast<uint8_t>(accepted), accepted});
        ASSERT_TRUE(status == 0 || status == k4::K4_REPLAY_FULL) << status;
    }
    EXPECT_GE(accepted, 3000u) << "the bound's entries at least";
    EXPECT_EQ(k4::replay_cache_slots(), 8192u) << "twice the bound, to a power of two";
    EXPECT_EQ(k4::replay_cache_size(), accepted);

    const std::size_t outside[] = {0, k4::REPLAY_MAX_ENTRIES + 1};
    for (std::size_t bound : outside)
        EXPECT_EQ(k4::krb_set_replay_cache_limit(bound), k4::KFAILURE) << bound;
}

TEST(ServerErrText, TheCachesCodesHaveTextsAndTheTableKeepsItsOwn)
{
    EXPECT_STREQ(k4::krb_server_err_text(k4::K4_REPLAY_FULL), "Replay cache full");
    EXPECT_STREQ(k4::krb_server_err_text(k4::K4_REPLAY_UNAVAILABLE), "Replay cache unavailable");
    for (int code : {0, 34, 255, 258, -1})
        EXPECT_STREQ(k4::krb_server_err_text(code), k4::krb_err_text(code)) << code;
}

}  // namespace

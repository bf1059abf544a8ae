// Where the area comes from: the key that KERBEROS_TICKETS names, and the
// backend in use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kerberos/tkt_source.h"
#include "mem_area.h"
#include "platform/area.h"
#include "support/harness.h"

using namespace k4;
using namespace store_test;

TEST(TktKey, ConvertsAsASignedDecimalTakenModulo2To32)
{
    struct row {
        const char *text;
        uint32_t key;
        const char *why;
    } rows[] = {
        {"", 0, "no digits"},
        {"0", 0, "the key that names no area"},
        {"abc", 0, "text without digits"},
        {"42", 42, "plain"},
        {"  \t\n42", 42, "leading white space"},
        {"+42", 42, "plus sign"},
        {"42abc", 42, "ends at the first other character"},
        {"4 2", 4, "a blank ends the number"},
        {"- 5", 0, "a sign must touch the digits"},
        {"--5", 0, "one sign only"},
        {"-1", 0xffffffffu, "negative: its two's complement low bits"},
        {"4294967295", 0xffffffffu, "largest 32-bit value"},
        {"4294967296", 0, "2^32 names key 0"},
        {"4294967303", 7, "2^32 + 7 names key 7"},
        {"18446744073709551617", 1, "2^64 + 1: wider than 64 bits, low bits exact"},
        {"0000000000000000000000000099", 99, "many leading zeros"},
    };
    for (const row &r : rows)
        EXPECT_EQ(tkt_key(r.text), r.key) << r.why << ": \"" << r.text << "\"";
}

// The library reads the variable once for everyone who asks, the ticket
// manager included: its text as it is, and the key that text gives.
TEST(TktNamed, TheVariablesTextAndItsKey)
{
    k4test::env_setting g("KERBEROS_TICKETS", nullptr);
    EXPECT_EQ(tkt_named().text, nullptr) << "unset";
    EXPECT_EQ(tkt_named().key, 0u);
    for (const char *v : {"", "0", " 4711x", "4294967303"}) {
        setenv("KERBEROS_TICKETS", v, 1);
        EXPECT_STREQ(tkt_named().text, v);
        EXPECT_EQ(tkt_named().key, tkt_key(v)) << v;
    }
}

// A backend installed takes the area's every step (the store asks it, not
// the host), and the one before it comes back when it goes.
TEST(TktBackend, AnInstalledBackendTakesEveryStepAndGivesWayAgain)
{
    const area_backend *host = &tkt_backend();
    EXPECT_EQ(host, &area_host) << "the build's own by default";
    {
        mem_area a;
        a.principal("p", "").put_record(record{});
        EXPECT_NE(&tkt_backend(), &area_host);
        char realm[40];
        ASSERT_EQ(krb_get_tf_realm("", realm), 0);
        EXPECT_EQ(a.source().lookups(), 1) << "asked the installed backend";
        EXPECT_STREQ(realm, "R");
    }
    EXPECT_EQ(&tkt_backend(), &area_host) << "given way to the one before";
    const area_backend *before = tkt_use_backend(nullptr);
    EXPECT_EQ(before, &area_host) << "null installs the build's own";
}

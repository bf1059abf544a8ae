// Whose the area is: only the user's own private area is used, and no byte
// of another is touched; only its owner may destroy it, whatever its mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kerberos/tkt_lifecycle.h"
#include "kerberos/tkt_owner.h"
#include "mem_area.h"
#include "platform/area.h"
#include "support/harness.h"

using namespace k4;
using namespace store_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// ------------------------------------------------------------ the owner

struct owner_row {
    uint32_t uid;
    uint32_t mode;
    uint32_t creator;   // who made it: its owner unless it was handed over
    const char *trace;  // null: used
};

// The reasons have an order: owner first, then maker, then mode. So 65534 with 0666 is reported
// for its owner, and 1000 with 0666 made by 0 for its maker. One bit for group or others is too
// much, even the lone execute bit of 0601, while the owner's own bits do not matter: 0400 and 0700
// both pass.
const owner_row owner_rows[] = {
    {1000, 0600, 1000, nullptr},
    {1000, 0400, 1000, nullptr},
    {1000, 0700, 1000, nullptr},
    {1000, 0640, 1000, "tf_init: ticket area mode 0640 lets group or others in\n"},
    {1000, 0604, 1000, "tf_init: ticket area mode 0604 lets group or others in\n"},
    {1000, 0660, 1000, "tf_init: ticket area mode 0660 lets group or others in\n"},
    {1000, 0666, 1000, "tf_init: ticket area mode 0666 lets group or others in\n"},
    {1000, 0601, 1000, "tf_init: ticket area mode 0601 lets group or others in\n"},
    {65534, 0600, 65534, "tf_init: ticket area belongs to uid 65534, not to uid 1000\n"},
    {65534, 0666, 65534, "tf_init: ticket area belongs to uid 65534, not to uid 1000\n"},
    // Made by another user and handed over: its maker keeps its rights.
    {1000, 0600, 65534, "tf_init: ticket area was made by uid 65534, not by uid 1000\n"},
    {1000, 0666, 0, "tf_init: ticket area was made by uid 0, not by uid 1000\n"},
    {65534, 0600, 1000, "tf_init: ticket area belongs to uid 65534, not to uid 1000\n"},
};

TEST(AreaOwner, OnlyTheUsersOwnPrivateAreaIsUsedAndNoByteOfAnotherIsTouched)
{
    for (const owner_row &r : owner_rows) {
        // to_string prints the mode in decimal, so a failure in the 0640 row is labelled 416.
        SCOPED_TRACE(std::to_string(r.uid) + " " + std::to_string(r.mode) + " made by " + std::to_string(r.creator));
        mem_area a;
        a.principal("p", "").put_record(record{});
        a.set_sema(-1);  // a stale word, to show that not even the lock is touched
        // Being alone makes the stale word free to take over, so a store that went for the lock
        // before checking the owner would change bytes 6 and 7. In the accepted rows the same
        // setting lets the calls get the lock.
        a.source().set_alone(true);
        a.source().set_owner(r.uid, 1000, r.mode);
        a.source().set_creator(r.creator);
        std::vector<unsigned char> before = a.bytes();
        char realm[40] = "untouched";
        CREDENTIALS c;
        des_cblock key = {};
        KTEXT_ST t = ticket_of(10);
        debug_on d;
        CaptureStderr();
        // Two readers and two writers must pass the same check, each opening the store itself.
        // With debug on, each refusal writes its own line to stderr, which is why four copies are
        // expected below.
        int lookup = krb_get_tf_realm("", realm);
        int get = krb_get_cred("krbtgt", "R", "R", &c);
        int save = save_credentials("s", "", "R", key, 1, 1, &t, 1);
        int replace = tf_replace("q", "", "s", "", "R", key, 1, 1, &t, 1);
        std::string err = GetCapturedStderr();
        // The accepted rows do clear the stale word, but that line goes to stdout, so stderr stays
        // empty.
        if (r.trace == nullptr) {
            EXPECT_EQ(lookup, 0);
            EXPECT_EQ(get, 0);
            EXPECT_EQ(save, 0);
            EXPECT_EQ(replace, 0);
            EXPECT_EQ(err, "");
            continue;
        }
        for (int code : {lookup, get, save, replace})
            EXPECT_EQ(code, TKT_FIL_ACC);
        EXPECT_STREQ(realm, "untouched");
        EXPECT_EQ(a.bytes(), before);
        EXPECT_EQ(err, std::string(r.trace) + r.trace + r.trace + r.trace);
        area_view v{};
        tkt_verdict why{};
        EXPECT_EQ(tkt_area(&v, &why), TKT_FIL_ACC);
        // Follows the order of the checks: the mode is the reason only once owner and maker are
        // both uid 1000.
        EXPECT_EQ(why.reason, r.uid != 1000       ? area_reason::foreign
                              : r.creator != 1000 ? area_reason::foreign_maker
                                                  : area_reason::loose_mode);
        EXPECT_EQ(why.owner.uid, r.uid) << "the manager tells its user whose it is";
        EXPECT_EQ(why.owner.creator, r.creator) << "and who made it";
        EXPECT_EQ(why.owner.mode, r.mode);
        EXPECT_EQ(tkt_why().reason, why.reason) << "and keeps it for whoever asks";
    }
}

TEST(AreaOwner, OnlyTheOwnerMayDestroyAndMayWhateverTheMode)
{
    for (const owner_row &r : owner_rows) {
        SCOPED_TRACE(std::to_string(r.uid) + " " + std::to_string(r.mode) + " made by " + std::to_string(r.creator));
        mem_area a;
        a.principal("p", "").put_record(record{});
        a.source().set_owner(r.uid, 1000, r.mode);
        a.source().set_creator(r.creator);
        std::vector<unsigned char> before = a.bytes();
        bool foreign = r.uid != 1000 || r.creator != 1000;
        EXPECT_EQ(tkt_destroy(), foreign ? TKT_FIL_ACC : 0);
        EXPECT_EQ(a.source().removed(), !foreign);
        if (foreign) {
            EXPECT_EQ(a.bytes(), before);
        }
    }
}

// The policy alone, on what a host says: each row's reason, and the mode
// left out when only the owner's right to remove the area is asked.
TEST(AreaOwner, EachRowGivesItsReasonAndLooseModeWaivesOnlyTheMode)
{
    for (const owner_row &r : owner_rows) {
        SCOPED_TRACE(std::to_string(r.uid) + " " + std::to_string(r.mode) + " made by " + std::to_string(r.creator));
        // The fields go in by position, and the user's own uid 1000 stands between mode and
        // creator, unlike in owner_row.
        area_owner o{r.uid, r.mode, 1000, r.creator};
        area_reason strict = r.uid != 1000        ? area_reason::foreign
                             : r.creator != 1000  ? area_reason::foreign_maker
                             : r.trace != nullptr ? area_reason::loose_mode
                                                  : area_reason::usable;
        EXPECT_EQ(tkt_check_owner(o, false), strict);
        // The waiver turns loose_mode into usable and leaves the other verdicts alone: 0666 made
        // by uid 0 stays foreign_maker.
        EXPECT_EQ(tkt_check_owner(o, true), strict == area_reason::loose_mode ? area_reason::usable : strict);
    }
}

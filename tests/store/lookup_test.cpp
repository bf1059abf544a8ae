// The credential lookups and the save on in-memory areas: which record is
// found, what the outputs hold on each failure, and the lock word as it was
// before every call whatever the call returned. Also the manager's writer
// that replaces the whole content.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kerberos/tkt_lock.h"
#include "mem_area.h"

using namespace k4;
using namespace store_test;

namespace {

// The remaining fields keep the defaults of record: key bytes 2 to 8, lifetime 96, kvno 1, a
// 56-byte ticket and a late issue date. Only the first key byte differs between records, so
// session[0] alone tells a test which record it was given.
record rec(const char *service, const char *instance, const char *realm, unsigned char key0)
{
    record r;
    r.service = service;
    r.instance = instance;
    r.realm = realm;
    r.key[0] = key0;
    return r;
}

// Principal "p", empty instance; krbtgt.R@R, then quendel.host@R.
void standard_store(mem_area &a)
{
    // The principal has to go in before the records, because put() appends and the store reads
    // name, instance and then credentials in that order. The end offset comes to 185: 8 of header,
    // 3 for "p" and the empty instance, 85 for the krbtgt record and 89 for the quendel one.
    a.principal("p", "");
    a.put_record(rec("krbtgt", "R", "R", 0x10));
    a.put_record(rec("quendel", "host", "R", 0x20));
}

}  // namespace

TEST(Lookup, RealmAndFullNameFromTheFirstCredential)
{
    mem_area a;
    standard_store(a);
    // The instance starts as "x" so that the empty string expected later proves a write; a buffer
    // that was empty from the start would pass without one.
    char name[40] = "x", inst[40] = "x", realm[40] = "x";
    EXPECT_EQ(krb_get_tf_realm("", realm), 0);
    EXPECT_STREQ(realm, "R");
    // Spoils the realm again, or the "R" left by the previous call would satisfy the check after
    // the next one.
    std::strcpy(realm, "x");
    EXPECT_EQ(krb_get_tf_fullname("", name, inst, realm), 0);
    EXPECT_STREQ(name, "p");
    EXPECT_STREQ(inst, "");
    EXPECT_STREQ(realm, "R");
    EXPECT_EQ(krb_get_tf_fullname("ignored", nullptr, nullptr, nullptr), 0) << "every output may be null";
    EXPECT_EQ(a.sema(), 0);
}

TEST(Lookup, OnlyTheFirstRecordGivesTheRealm)
{
    mem_area a;
    a.principal("p", "i");
    a.put_record(rec("krbtgt", "A", "A", 1));
    // The second record carries another realm, so a lookup that read on to it would show up either
    // as "B" or as a format error.
    record bad = rec("krbtgt", "B", "B", 2);
    bad.ticket.clear();  // a later malformed record is never read
    a.put_record(bad);
    char realm[40];
    EXPECT_EQ(krb_get_tf_realm("", realm), 0);
    EXPECT_STREQ(realm, "A");
    EXPECT_EQ(a.sema(), 0);
}

TEST(Lookup, GetCredMatchesAllThreeNamesExactly)
{
    struct row {
        const char *service, *instance, *realm;
        int code;
        unsigned char key0;
        const char *why;
    } rows[] = {
        {"quendel", "host", "R", 0, 0x20, "the second record"},
        {"krbtgt", "R", "R", 0, 0x10, "the first record"},
        {"quendel", "HOST", "R", GC_NOTKT, 0, "case counts"},
        {"quendel", "host", "S", GC_NOTKT, 0, "another realm"},
        {"quendel", "hos", "R", GC_NOTKT, 0, "a prefix is not equal"},
        {"quendel", "hostx", "R", GC_NOTKT, 0, "nor a longer text"},
        {"", "", "", GC_NOTKT, 0, "empty texts"},
    };
    mem_area a;
    standard_store(a);
    // All rows share one area, so a lock left behind by one lookup would also be there for the
    // rows after it; the sema check inside the loop names the row that caused it.
    for (const row &r : rows) {
        CREDENTIALS c;
        // 0x33 is neither of the expected key bytes 0x10 and 0x20, so a success that left the
        // session key unwritten cannot pass.
        std::memset(&c, 0x33, sizeof c);
        EXPECT_EQ(krb_get_cred(r.service, r.instance, r.realm, &c), r.code) << r.why;
        EXPECT_EQ(a.sema(), 0) << r.why;
        // For a failed search only the code and the lock word are checked; what the structure then
        // holds is left open here.
        if (r.code != 0)
            continue;
        EXPECT_EQ(c.session[0], r.key0) << r.why;
        EXPECT_STREQ(c.pname, "p");
        EXPECT_STREQ(c.pinst, "");
        EXPECT_STREQ(c.service, r.service);
    }
}

TEST(Lookup, ExpiredCredentialsAreFoundLikeAnyOther)
{
    mem_area a;
    a.principal("p", "");
    record old = rec("quendel", "host", "R", 7);
    // An issue date of 1 with a lifetime of 1 ended long ago, yet the lookup still returns 0:
    // judging expiry is left to the caller.
    old.issue_date = 1;
    old.lifetime = 1;
    a.put_record(old);
    CREDENTIALS c;
    EXPECT_EQ(krb_get_cred("quendel", "host", "R", &c), 0);
    EXPECT_EQ(c.issue_date, 1);
}

TEST(Save, ASecondRecordForTheSameServiceNeverShadowsTheFirst)
{
    mem_area a;
    standard_store(a);
    des_cblock other = {0x99, 0, 0, 0, 0, 0, 0, 0};
    KTEXT_ST t = ticket_of(30);
    uint16_t eof = a.eof();
    ASSERT_EQ(save_credentials("quendel", "host", "R", other, 96, 2, &t, 42), 0);
    // The growth is "quendel", "host" and "R" with their terminators (8, 5 and 2), the 30 ticket
    // bytes, and 18 fixed bytes: key 8, lifetime 2, kvno 2, ticket length 2 and issue date 4. The
    // end moves from 185 to 248.
    EXPECT_EQ(a.eof(), eof + 8 + 5 + 2 + 30 + 18);
    EXPECT_EQ(a.sema(), 0);
    CREDENTIALS c;
    ASSERT_EQ(krb_get_cred("quendel", "host", "R", &c), 0);
    EXPECT_EQ(c.session[0], 0x20) << "the older record is found first";
    // The new one is the last record of the store.
    ASSERT_EQ(tf_init("", 0), 0);
    // The name and the instance must be consumed before the first tf_get_cred, since the reads go
    // through the area in sequence. The area's destructor closes the store opened here.
    ASSERT_EQ(tf_get_pname(c.pname), 0);
    ASSERT_EQ(tf_get_pinst(c.pinst), 0);
    int n = 0;
    CREDENTIALS last;
    // The loop stops on any nonzero code, so the count of 3 below is what shows that it reached
    // the last record and did not break off early.
    while (tf_get_cred(&c) == 0) {
        last = c;
        n++;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(last.session[0], 0x99);
    EXPECT_EQ(last.kvno, 2);
    EXPECT_EQ(last.issue_date, 42);
}

TEST(Save, APrincipalWithoutCredentials)
{
    mem_area a;
    a.principal("p", "");
    char realm[40] = "untouched";
    char name[40] = "", inst[40] = "x";
    EXPECT_EQ(krb_get_tf_fullname("", name, inst, realm), KFAILURE);
    EXPECT_STREQ(name, "p") << "the name is filled before the credential is read";
    EXPECT_STREQ(inst, "");
    EXPECT_STREQ(realm, "untouched");
    CREDENTIALS c;
    // The same empty list gives GC_NOTKT here but KFAILURE from the full-name call above: a search
    // that finds nothing has its own code.
    EXPECT_EQ(krb_get_cred("krbtgt", "R", "R", &c), GC_NOTKT);
    des_cblock key = {5};
    KTEXT_ST t = ticket_of(8);
    EXPECT_EQ(save_credentials("krbtgt", "R", "R", key, 96, 1, &t, 3), 0);
    // The record just saved is now the first one, so it supplies the realm that was missing
    // before.
    EXPECT_EQ(krb_get_tf_realm("", realm), 0);
    EXPECT_STREQ(realm, "R");
    EXPECT_EQ(krb_get_cred("krbtgt", "R", "R", &c), 0);
    EXPECT_EQ(c.session[0], 5);
    EXPECT_EQ(a.sema(), 0);
}

TEST(Save, NoRoomLeavesTheAreaUnchanged)
{
    // The standard content ends at 185, leaving 15 bytes of the 200. The new record needs 8 + 6 +
    // 2 + 100 + 18 = 134, so it cannot fit.
    mem_area a(200);
    standard_store(a);
    // Plain auto makes a copy here although bytes() returns a reference; with auto & the later
    // comparison would set the area against itself.
    auto before = a.bytes();
    des_cblock key = {};
    KTEXT_ST t = ticket_of(100);
    EXPECT_EQ(save_credentials("quendel", "other", "R", key, 96, 1, &t, 1), KFAILURE);
    EXPECT_EQ(a.bytes(), before) << "eof_ptr, sema and the bytes past the end unchanged";
}

TEST(Lookup, FormatErrorsAndWhatTheOutputsHold)
{
    mem_area a;
    a.principal("p", "inst");
    record bad = rec("krbtgt", "R", "R", 1);
    // One byte over the longest ticket accepted, 1250. The stored length field follows the
    // vector's size, so it says 1251 too.
    bad.ticket.assign(1251, 0);
    a.put_record(bad);
    auto before = a.bytes();
    char name[40] = "", inst[40] = "", realm[40] = "untouched";
    EXPECT_EQ(krb_get_tf_fullname("", name, inst, realm), TKT_FIL_FMT);
    EXPECT_STREQ(name, "p");
    EXPECT_STREQ(inst, "inst");
    EXPECT_STREQ(realm, "untouched");
    CREDENTIALS c;
    // The service asked for is not in the store, but the search has to read the malformed first
    // record before it can pass it, so the answer is a format error and not GC_NOTKT.
    EXPECT_EQ(krb_get_cred("quendel", "host", "R", &c), TKT_FIL_FMT);
    EXPECT_EQ(a.bytes(), before);

    // Created while the first area still exists, this one takes its place as the store's area for
    // the calls that follow.
    mem_area empty_name;
    empty_name.principal("", "i");
    empty_name.put_record(rec("krbtgt", "R", "R", 1));
    std::strcpy(name, "untouched");
    EXPECT_EQ(krb_get_tf_fullname("", name, nullptr, nullptr), TKT_FIL_FMT);
    EXPECT_STREQ(name, "untouched") << "nothing is copied when the principal is malformed";
    EXPECT_EQ(krb_get_cred("krbtgt", "R", "R", &c), TKT_FIL_FMT);
    EXPECT_EQ(empty_name.sema(), 0);
}

// Each of the four calls against areas in every state of the lock word and
// every header fault: the code, and sema as it was before the call.
TEST(Lookup, SemaComesBackWhateverTheResult)
{
    // The save_credentials lambda captures the key and the ticket by reference, so both must
    // outlive the table of calls.
    des_cblock key = {};
    KTEXT_ST t = ticket_of(16);
    struct call {
        const char *name;
        std::function<int()> run;
    } calls[] = {
        {"krb_get_tf_fullname",
         [] {
             char n[40], i[40], r[40];
             return krb_get_tf_fullname("", n, i, r);
         }},
        {"krb_get_tf_realm",
         [] {
             char r[40];
             return krb_get_tf_realm("", r);
         }},
        {"krb_get_cred",
         [] {
             CREDENTIALS c;
             return krb_get_cred("quendel", "host", "R", &c);
         }},
        {"save_credentials", [&] { return save_credentials("s", "i", "R", key, 96, 1, &t, 1); }},
    };
    // A positive sema counts readers and -1 is a writer. Readers do not hinder a read but do
    // refuse a save, and for a save the lock is judged before the header: with sema 2 and eof 8 a
    // read gives NO_TKT_FIL while a save gives TKT_FIL_LCK.
    struct state {
        int16_t sema;
        uint16_t eof;  // 0: the data's own end
        int read_code;
        int write_code;
        const char *why;
    } states[] = {
        {0, 0, 0, 0, "free"},
        {1, 0, 0, TKT_FIL_LCK, "another reader"},
        {3, 0, 0, TKT_FIL_LCK, "three readers"},
        {-1, 0, TKT_FIL_LCK, TKT_FIL_LCK, "a writer"},
        {0, 8, NO_TKT_FIL, NO_TKT_FIL, "an empty area"},
        {2, 8, NO_TKT_FIL, TKT_FIL_LCK, "an empty area with readers"},
        {0, 3, TKT_FIL_FMT, TKT_FIL_FMT, "eof_ptr inside the header"},
        {1, 5000, TKT_FIL_FMT, TKT_FIL_LCK, "eof_ptr past the area, a reader"},
    };
    for (const state &s : states) {
        for (const call &c : calls) {
            // A fresh area for each pair of state and call, because a successful save changes the
            // content the next call would see.
            mem_area a;
            standard_store(a);
            // This must follow standard_store, since every put() moves eof_ptr to the end of what
            // it wrote.
            if (s.eof != 0)
                a.set_eof(s.eof);
            a.set_sema(s.sema);
            auto before = a.bytes();
            int want = std::string(c.name) == "save_credentials" ? s.write_code : s.read_code;
            EXPECT_EQ(c.run(), want) << c.name << " with " << s.why;
            EXPECT_EQ(a.sema(), s.sema) << c.name << " with " << s.why;
            // Only a save that succeeds may change the bytes; reads, and saves that are refused,
            // must leave the whole image equal.
            if (want != 0 || std::string(c.name) != "save_credentials") {
                EXPECT_EQ(a.bytes(), before) << c.name << " with " << s.why;
            }
        }
    }
}

TEST(Lookup, OutputsUntouchedWhenTheStoreCannotBeOpened)
{
    mem_area a;
    standard_store(a);
    a.set_sema(-1);
    char name[40] = "n", inst[40] = "i", realm[40] = "r";
    EXPECT_EQ(krb_get_tf_fullname("", name, inst, realm), TKT_FIL_LCK);
    EXPECT_STREQ(name, "n");
    EXPECT_STREQ(inst, "i");
    EXPECT_STREQ(realm, "r");
    CREDENTIALS c;
    // A known pattern over the whole structure lets the memcmp below catch a write to any field,
    // not just to the names.
    std::memset(&c, 0x44, sizeof c);
    CREDENTIALS copy = c;
    EXPECT_EQ(krb_get_cred("krbtgt", "R", "R", &c), TKT_FIL_LCK);
    EXPECT_EQ(0, std::memcmp(&c, &copy, sizeof c));
}

// ------------------------------------------------------------ tf_replace

TEST(Replace, FillsAnEmptyAreaAndReplacesAFullOne)
{
    mem_area a;
    des_cblock key = {0x42};
    KTEXT_ST t = ticket_of(40);
    ASSERT_EQ(tf_replace("alice", "admin", "krbtgt", "R", "R", key, 96, 4, &t, 77), 0);
    EXPECT_EQ(a.sema(), 0);
    // Header 8, "alice" and "admin" 6 each, "krbtgt" 7, "R" twice 2, ticket 40 and the 18 fixed
    // bytes: 89 in all.
    EXPECT_EQ(a.eof(), 8 + 6 + 6 + 7 + 2 + 2 + 40 + 18);
    char name[40], inst[40], realm[40];
    ASSERT_EQ(krb_get_tf_fullname("", name, inst, realm), 0);
    EXPECT_STREQ(name, "alice");
    EXPECT_STREQ(inst, "admin");
    EXPECT_STREQ(realm, "R");

    // A store with more records than the new content: all of it goes.
    des_cblock k2 = {0x43};
    ASSERT_EQ(save_credentials("quendel", "host", "R", k2, 96, 1, &t, 1), 0);
    // The new content is shorter than the old: the end goes back from 162 to 82, so the quendel
    // record no longer counts as part of the store.
    ASSERT_EQ(tf_replace("bob", "", "krbtgt", "S", "S", k2, 10, 5, &t, 78), 0);
    CREDENTIALS c;
    EXPECT_EQ(krb_get_cred("quendel", "host", "R", &c), GC_NOTKT);
    ASSERT_EQ(krb_get_cred("krbtgt", "S", "S", &c), 0);
    EXPECT_STREQ(c.pname, "bob");
    EXPECT_EQ(c.session[0], 0x43);
    EXPECT_EQ(c.kvno, 5);
}

TEST(Replace, RefusalsLeaveTheAreaAsItWas)
{
    struct row {
        const char *pname, *pinst, *service;
        int ticket_length;
        std::size_t segment;
        int16_t sema;
        int code;
        const char *why;
    } rows[] = {
        {"", "", "krbtgt", 10, 4096, 0, KFAILURE, "empty principal name"},
        {"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "", "krbtgt", 10, 4096, 0, KFAILURE, "39-character name"},
        {"p", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", "krbtgt", 10, 4096, 0, KFAILURE, "39-character instance"},
        {"p", "", "", 10, 4096, 0, KFAILURE, "empty service"},
        {"p", "", "krbtgt", 0, 4096, 0, KFAILURE, "ticket length 0"},
        {"p", "", "krbtgt", 1251, 4096, 0, KFAILURE, "ticket length 1251"},
        {"p", "", "krbtgt", 10, 8 + 2 + 1 + 7 + 2 + 2 + 10 + 18, 0, KFAILURE,
         "content ending exactly at the area's size"},
        {"p", "", "krbtgt", 10, 4096, 1, TKT_FIL_LCK, "a reader holds the lock"},
        {"p", "", "krbtgt", 10, 4096, -1, TKT_FIL_LCK, "a writer holds the lock"},
    };
    for (const row &r : rows) {
        mem_area a(r.segment);
        // The small segment has 50 bytes and cannot hold the 185 of the standard store, so it gets
        // just a principal, which ends at 13.
        if (r.segment >= 4096)
            standard_store(a);
        else
            a.principal("old", "");
        a.set_sema(r.sema);
        auto before = a.bytes();
        des_cblock key = {};
        KTEXT_ST t = ticket_of(r.ticket_length > 1250 ? 1250 : r.ticket_length);
        // Sets the length apart from the data, so that 1251 can be claimed while the pattern is
        // built for no more than 1250 bytes.
        t.length = static_cast<int16_t>(r.ticket_length);
        EXPECT_EQ(tf_replace(r.pname, r.pinst, r.service, "R", "R", key, 96, 1, &t, 1), r.code) << r.why;
        EXPECT_EQ(a.bytes(), before) << r.why;
    }
}

TEST(Replace, OneByteLessThanTheAreaFits)
{
    // 51 bytes for content that ends at 50. The end offset must stay below the area's size: the
    // refusal table has the same content in 50 bytes and expects KFAILURE.
    mem_area a(8 + 2 + 1 + 7 + 2 + 2 + 10 + 18 + 1);
    des_cblock key = {};
    KTEXT_ST t = ticket_of(10);
    EXPECT_EQ(tf_replace("p", "", "krbtgt", "R", "R", key, 96, 1, &t, 1), 0);
    EXPECT_EQ(a.eof(), a.bytes().size() - 1);
}

// The save of a ticket got with a ticket-granting ticket: only into the
// login that ticket-granting ticket belongs to, whatever else the area was
// made to hold meanwhile; every refusal leaves the area as it was.
TEST(Save, OnlyIntoTheLoginTheTicketWasGotWith)
{
    struct row {
        const char *why;
        std::function<void(mem_area &)> fill;
        int code;
    };
    record tgt = rec("krbtgt", "R", "R", 0x10);
    record later = tgt;
    later.ticket.assign(56, 0xcd);  // another login's
    record damaged = rec("quendel", "host", "R", 0x20);
    damaged.ticket_length = 1251;
    const row rows[] = {
        {"the login it was got with", [&](mem_area &a) { a.principal("p", "").put_record(tgt); }, 0},
        {"the same login with more tickets",
         [&](mem_area &a) { a.principal("p", "").put_record(rec("quendel", "host", "R", 0x20)).put_record(tgt); }, 0},
        {"another principal with the same ticket", [&](mem_area &a) { a.principal("q", "").put_record(tgt); },
         AD_NOTGT},
        {"another instance", [&](mem_area &a) { a.principal("p", "admin").put_record(tgt); }, AD_NOTGT},
        {"the same principal logged in anew", [&](mem_area &a) { a.principal("p", "").put_record(later); }, AD_NOTGT},
        {"a new login first, the old ticket after it",
         [&](mem_area &a) { a.principal("p", "").put_record(later).put_record(tgt); }, AD_NOTGT},
        {"no ticket-granting ticket at all",
         [&](mem_area &a) { a.principal("p", "").put_record(rec("quendel", "host", "R", 0x20)); }, AD_NOTGT},
        {"a principal without tickets", [&](mem_area &a) { a.principal("p", ""); }, AD_NOTGT},
        {"an empty area", [](mem_area &) {}, NO_TKT_FIL},
        {"a damaged record before it", [&](mem_area &a) { a.principal("p", "").put_record(damaged).put_record(tgt); },
         TKT_FIL_FMT},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.why);
        mem_area a;
        r.fill(a);
        CREDENTIALS got_with;
        std::memset(&got_with, 0, sizeof got_with);
        std::strcpy(got_with.pname, "p");
        std::strcpy(got_with.service, "krbtgt");
        std::strcpy(got_with.instance, "R");
        std::strcpy(got_with.realm, "R");
        got_with.lifetime = tgt.lifetime;
        got_with.kvno = tgt.kvno;
        got_with.issue_date = tgt.issue_date;
        got_with.ticket_st.length = static_cast<int>(tgt.ticket.size());
        std::memcpy(got_with.ticket_st.dat, tgt.ticket.data(), tgt.ticket.size());

        auto before = a.bytes();
        des_cblock key = {0x77};
        KTEXT_ST t = ticket_of(30);
        EXPECT_EQ(save_credentials_for(&got_with, "quendel", "new", "R", key, 96, 1, &t, 5), r.code);
        EXPECT_FALSE(tkt_held());
        EXPECT_EQ(a.sema(), 0);
        CREDENTIALS c;
        if (r.code != 0) {
            EXPECT_EQ(a.bytes(), before);
            continue;
        }
        ASSERT_EQ(krb_get_cred("quendel", "new", "R", &c), 0);
        EXPECT_EQ(c.session[0], 0x77);
    }
}

// The ticket store's operations on in-memory areas: the header's bounds,
// reading names and records, appending, closing, and the debug lines with
// their streams. The lock, the owner, the layout and the area's lifecycle
// have tests of their own (tkt_*_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mem_area.h"
#include "support/harness.h"

using namespace k4;
using namespace store_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// ------------------------------------------------------------ tf_init

TEST(Init, IllegalModeTouchesNothing)
{
    k4test::env_setting g("KERBEROS_TICKETS", nullptr);
    mem_area a;
    fill(a, {record{}});
    // The area looks held by a writer, so a legal mode would be refused for the lock. Getting
    // TKT_FIL_ACC shows that the mode is judged before the lock is looked at.
    a.set_sema(-1);
    auto before = a.bytes();
    // The modes 0 for reading and 1 for writing are the two legal ones; these lie on both sides of
    // them.
    for (int rw : {2, -1, 7}) {
        debug_on d;
        CaptureStderr();
        EXPECT_EQ(tf_init("", rw), TKT_FIL_ACC);
        EXPECT_EQ(GetCapturedStderr(), "tf_init: illegal parameter\n");
    }
    EXPECT_EQ(a.bytes(), before);
    char p[40];
    EXPECT_EQ(tf_get_pname(p), TKT_FIL_INI) << "77 leaves the store closed";
}

// The real size of the area, the size its header claims, and the eof_ptr to try. A buf_size of -1
// makes the header claim the segment's own size.
struct bounds_row {
    std::size_t segment;
    long buf_size;
    uint16_t eof;
    int code;
    const char *why;
};

class InitBounds : public testing::TestWithParam<bounds_row> {};

TEST_P(InitBounds, HeaderOutsideTheAreaIsRefusedAndSemaKept)
{
    const bounds_row &r = GetParam();
    // 0 is a free lock and 2 stands for two readers already inside, so a refusal also has to keep
    // a count that isn't zero.
    for (int16_t sema : {int16_t{0}, int16_t{2}}) {
        mem_area a(r.segment, r.buf_size);
        fill(a, {record{}});
        a.set_eof(r.eof);
        a.set_sema(sema);
        auto before = a.bytes();
        for (int rw : {0, 1}) {
            // A writer is kept out while readers are in, so that pair would test the lock and not
            // the bounds.
            if (rw == 1 && sema != 0)
                continue;
            int code = tf_init("", rw);
            EXPECT_EQ(code, r.code) << r.why << " rw " << rw;
            // An accepted open holds the lock and has to be closed; a refused one must leave the
            // store closed, which the name read confirms with TKT_FIL_INI.
            if (code == 0) {
                tf_close();
            } else {
                char p[40];
                EXPECT_EQ(tf_get_pname(p), TKT_FIL_INI) << r.why;
            }
            // Comparing all bytes covers the sema too: an accepted reader at count 2 takes it to
            // 3, and tf_close brings it back to 2.
            EXPECT_EQ(a.bytes(), before) << r.why << " rw " << rw;
        }
    }
}

// The limit is the smaller of segment and buf_size, and eof_ptr may equal it but not exceed it.
// With 4096 and 200 the limit is 200, so 201 is refused; with 256 and 4096 it is 256, so 256
// passes and 257 does not.
INSTANTIATE_TEST_SUITE_P(
    Store, InitBounds,
    testing::Values(bounds_row{4096, -1, 8, NO_TKT_FIL, "the area holds nothing"},
                    bounds_row{4096, -1, 7, TKT_FIL_FMT, "eof_ptr inside the header"},
                    bounds_row{4096, -1, 0, TKT_FIL_FMT, "eof_ptr zero"},
                    bounds_row{4096, -1, 4097, TKT_FIL_FMT, "eof_ptr past buf_size"},
                    bounds_row{4096, 200, 201, TKT_FIL_FMT, "eof_ptr past a buf_size below the segment"},
                    bounds_row{256, 4096, 257, TKT_FIL_FMT, "eof_ptr past a segment below buf_size"},
                    bounds_row{256, 4096, 0xffff, TKT_FIL_FMT, "eof_ptr at its largest"},
                    bounds_row{256, 4096, 256, 0, "eof_ptr exactly at the end of the segment"},
                    bounds_row{4096, 256, 256, 0, "eof_ptr exactly at buf_size"}));

// ------------------------------------------------------------ names

struct name_row {
    std::string pname;
    std::string pinst;
    // Counts from the start of the stored principal: "pname", zero, "inst", zero is 11 bytes, so a
    // cut of 8 keeps "pname", the zero and "in", while a cut of 6 keeps the name with its zero and
    // nothing of the instance.
    int cut;  // bytes of the principal kept (-1: all)
    int pname_code;
    int pinst_code;  // only when pname_code is 0
    const char *why;
};

class PrincipalTable : public testing::TestWithParam<name_row> {};

// The names are stored as raw bytes, so the table can hold what the store's own writer would
// refuse. Opening succeeds for each row, because tf_init judges the header and not the data; the
// error has to come from the name reads.
TEST_P(PrincipalTable, NamesOutsideOneTo38CharactersAreFormatErrors)
{
    const name_row &r = GetParam();
    mem_area a;
    std::vector<unsigned char> b(r.pname.begin(), r.pname.end());
    b.push_back(0);
    b.insert(b.end(), r.pinst.begin(), r.pinst.end());
    b.push_back(0);
    if (r.cut >= 0)
        b.resize(static_cast<std::size_t>(r.cut));
    a.put(b);
    auto before = a.bytes();
    ASSERT_EQ(tf_init("", 0), 0);
    char p[40];
    char i[40];
    // code carries the result of the last read that was made. The instance is read just when the
    // name was good, since a failed name read has already closed the store.
    int code = tf_get_pname(p);
    EXPECT_EQ(code, r.pname_code) << r.why;
    if (code == 0) {
        EXPECT_EQ(std::string(p), r.pname);
        code = tf_get_pinst(i);
        EXPECT_EQ(code, r.pinst_code) << r.why;
        if (code == 0) {
            EXPECT_EQ(std::string(i), r.pinst);
        }
    }
    // A format error ends the session by itself: the lock is free and further reads say
    // TKT_FIL_INI without any tf_close by the caller.
    if (code != 0) {
        EXPECT_EQ(a.sema(), 0) << r.why << ": the lock must be released";
        CREDENTIALS c;
        EXPECT_EQ(tf_get_cred(&c), TKT_FIL_INI) << r.why << ": the store must be closed";
    }
    // Closes the store on the good rows. On the failing rows it is closed already, and this second
    // close must not lower sema below 0, which the comparison after it would show.
    tf_close();
    EXPECT_EQ(a.bytes(), before) << r.why;
}

// 38 characters is the longest name accepted. With its zero byte it takes 39 of the 40 bytes in
// the buffers used here.
const std::string n38(38, 'n');
const std::string n39(39, 'n');

INSTANTIATE_TEST_SUITE_P(Store, PrincipalTable,
                         testing::Values(name_row{"p", "", -1, 0, 0, "an empty instance is valid"},
                                         name_row{n38, n38, -1, 0, 0, "38 characters each"},
                                         name_row{n39, "", -1, TKT_FIL_FMT, 0, "a 39-character name"},
                                         name_row{"p", n39, -1, 0, TKT_FIL_FMT, "a 39-character instance"},
                                         name_row{"", "i", -1, TKT_FIL_FMT, 0, "an empty name"},
                                         name_row{"pname", "", 3, TKT_FIL_FMT, 0, "data ends inside the name"},
                                         name_row{"pname", "inst", 8, 0, TKT_FIL_FMT, "data ends inside the instance"},
                                         name_row{"pname", "inst", 6, 0, TKT_FIL_FMT,
                                                  "data ends before the instance"}));

// ------------------------------------------------------------ records

TEST(GetCred, ReadsEveryFieldAndKeepsTheOwnersNames)
{
    // The values are chosen to expose decoding mistakes. A negative lifetime and issue date show
    // whether the sign is kept, and 0x1234 would come out as 0x3412 if its bytes were swapped.
    mem_area a;
    record r;
    r.service = "quendel";
    r.instance = "";
    r.realm = "EXAMPLE.ORG";
    r.lifetime = -3;
    r.kvno = 0x1234;
    r.issue_date = -2;
    r.ticket = std::vector<unsigned char>{9, 8, 7};
    record second;
    fill(a, {r, second});
    auto before = a.bytes();
    ASSERT_EQ(tf_init("", 0), 0);
    CREDENTIALS c;
    // Filling the struct with 0x11 makes a field that the reader forgot to set differ from the
    // expected value, instead of passing by chance as zero.
    std::memset(&c, 0x11, sizeof c);
    // A stale name that tf_get_pname has to replace.
    c.pname[0] = 'x';
    c.pname[1] = '\0';
    ASSERT_EQ(tf_get_pname(c.pname), 0);
    ASSERT_EQ(tf_get_pinst(c.pinst), 0);
    // Set after the names and before the record, to show that tf_get_cred leaves this field as the
    // caller had it.
    c.ticket_st.mbz = 77;
    ASSERT_EQ(tf_get_cred(&c), 0);
    EXPECT_STREQ(c.service, "quendel");
    EXPECT_STREQ(c.instance, "");
    EXPECT_STREQ(c.realm, "EXAMPLE.ORG");
    EXPECT_EQ(0, std::memcmp(c.session, r.key, 8));
    EXPECT_EQ(c.lifetime, -3);
    EXPECT_EQ(c.kvno, 0x1234);
    EXPECT_EQ(c.ticket_st.length, 3);
    EXPECT_EQ(c.ticket_st.dat[0], 9);
    EXPECT_EQ(c.ticket_st.dat[2], 7);
    EXPECT_EQ(c.issue_date, -2);
    // The owner's names share the struct with the record, and tf_get_cred must not disturb them,
    // because callers fill both into one CREDENTIALS.
    EXPECT_STREQ(c.pname, "p");
    EXPECT_STREQ(c.pinst, "");
    EXPECT_EQ(c.ticket_st.mbz, 77u);
    // The second record starts right after the first one's last byte, so reading it correctly
    // shows that the first read used up exactly its own length.
    ASSERT_EQ(tf_get_cred(&c), 0);
    EXPECT_STREQ(c.service, "krbtgt");
    // The last record has been read, but the store stays open until a further read meets the end
    // of the data.
    EXPECT_EQ(a.sema(), 1);
    EXPECT_EQ(tf_get_cred(&c), -1);
    EXPECT_EQ(a.sema(), 0) << "the end of the data closes the store";
    EXPECT_EQ(a.bytes(), before) << "a reader leaves the area as it found it";
}

TEST(GetCred, NoCredentialEndsAtOnceAndLaterCallsSay80)
{
    mem_area a;
    // An empty list writes the owner's names without any record. That differs from an area with
    // eof_ptr 8, which tf_init refuses outright.
    fill(a, {});
    ASSERT_EQ(tf_init("", 0), 0);
    char p[40], i[40];
    ASSERT_EQ(tf_get_pname(p), 0);
    ASSERT_EQ(tf_get_pinst(i), 0);
    CREDENTIALS c;
    EXPECT_EQ(tf_get_cred(&c), -1);
    EXPECT_EQ(a.sema(), 0);
    debug_on d;
    CaptureStderr();
    // -1 is reported once. It closed the store, so the next call is treated like one made before
    // tf_init, with the same trace.
    EXPECT_EQ(tf_get_cred(&c), TKT_FIL_INI);
    EXPECT_EQ(GetCapturedStderr(), "tf_get_cred called before tf_init.\n");
}

struct cred_row {
    record rec;
    int code;
    const char *why;
};

// Starts from a valid default record and changes one thing, so a refusal in the table can be
// blamed on that change alone. The lambdas capture nothing and so convert to the plain function
// pointer.
record with(void (*change)(record &))
{
    record r;
    change(r);
    return r;
}

class CredTable : public testing::TestWithParam<cred_row> {};

TEST_P(CredTable, MalformedRecordsCloseTheStoreAndReleaseTheLock)
{
    const cred_row &r = GetParam();
    mem_area a;
    fill(a, {r.rec});
    auto before = a.bytes();
    ASSERT_EQ(tf_init("", 0), 0);
    CREDENTIALS c;
    ASSERT_EQ(tf_get_pname(c.pname), 0);
    ASSERT_EQ(tf_get_pinst(c.pinst), 0);
    // A second read shows the state the first one left. After a good record it finds the end of
    // the data and returns -1; after a bad one the store is already closed and says TKT_FIL_INI.
    EXPECT_EQ(tf_get_cred(&c), r.code) << r.why;
    if (r.code == 0) {
        EXPECT_EQ(c.ticket_st.length, static_cast<int16_t>(r.rec.ticket.size()));
        EXPECT_EQ(tf_get_cred(&c), -1);
    } else {
        EXPECT_EQ(tf_get_cred(&c), TKT_FIL_INI) << r.why << ": the store must be closed";
    }
    // Both branches end with the store closed by the reads themselves, so the lock count must
    // already be back without a tf_close.
    EXPECT_EQ(a.bytes(), before) << r.why << ": sema or eof_ptr changed";
}

// Tickets may have 1 to 1250 bytes and names up to 38 characters, and the rows sit on each side of
// those limits. Setting ticket_length stores a length that does not match the bytes: 0xffff and
// 0x8000 are -1 and -32768 in a signed 16-bit field and must not pass as merely small. Of the
// three names, the instance alone may be empty.
INSTANTIATE_TEST_SUITE_P(
    Store, CredTable,
    testing::Values(
        cred_row{with([](record &r) { r.ticket.assign(1, 1); }), 0, "ticket of 1 byte"},
        cred_row{with([](record &r) { r.ticket.assign(1250, 2); }), 0, "ticket of 1250 bytes"},
        cred_row{with([](record &r) { r.ticket.clear(); }), TKT_FIL_FMT, "ticket length 0"},
        cred_row{with([](record &r) { r.ticket.assign(1251, 3); }), TKT_FIL_FMT, "ticket length 1251"},
        cred_row{with([](record &r) { r.ticket_length = 0xffff; }), TKT_FIL_FMT, "ticket length -1 as a signed field"},
        cred_row{with([](record &r) { r.ticket_length = 0x8000; }), TKT_FIL_FMT, "ticket length -32768"},
        cred_row{with([](record &r) { r.service = std::string(38, 's'); }), 0, "38-character service"},
        cred_row{with([](record &r) { r.service = std::string(39, 's'); }), TKT_FIL_FMT, "39-character service"},
        cred_row{with([](record &r) { r.instance = std::string(39, 'i'); }), TKT_FIL_FMT, "39-character instance"},
        cred_row{with([](record &r) { r.realm = std::string(39, 'r'); }), TKT_FIL_FMT, "39-character realm"},
        cred_row{with([](record &r) { r.service.clear(); }), TKT_FIL_FMT, "empty service"},
        cred_row{with([](record &r) { r.instance.clear(); }), 0, "empty instance is valid"},
        cred_row{with([](record &r) { r.realm.clear(); }), TKT_FIL_FMT, "empty realm"}));

// Every cut of a record: inside its names it reads as the end of the
// credentials, inside its fixed fields it is a format error.
TEST(GetCred, EveryTruncationEndsCleanly)
{
    record r;
    r.service = "svc";
    r.instance = "in";
    r.realm = "REALM";
    r.ticket.assign(5, 7);
    const std::vector<unsigned char> whole = record_bytes(r);
    // 4 + 3 + 6 is 13 bytes of names. Cuts of 0 to 12 bytes end inside them and give -1; a cut of
    // 13 keeps the names whole but has no fixed fields, and from there on the result is
    // TKT_FIL_FMT.
    const std::size_t names_end = 4 + 3 + 6;  // "svc\0in\0REALM\0"
    // Stops one short of the whole record, which would read without error. With 13 bytes of names,
    // 5 of ticket and 18 fixed bytes that is 36, so the cuts run from 0 to 35.
    for (std::size_t cut = 0; cut < whole.size(); cut++) {
        mem_area a;
        // The owner's names stay complete; the cut record is appended behind them, so the damage
        // is met by tf_get_cred and not earlier.
        fill(a, {});
        a.put(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(cut)));
        auto before = a.bytes();
        ASSERT_EQ(tf_init("", 0), 0);
        CREDENTIALS c;
        ASSERT_EQ(tf_get_pname(c.pname), 0);
        ASSERT_EQ(tf_get_pinst(c.pinst), 0);
        int want = cut < names_end ? -1 : TKT_FIL_FMT;
        EXPECT_EQ(tf_get_cred(&c), want) << "cut after " << cut << " bytes";
        // Both kinds of ending close the store, so a caller that goes on reading gets no second -1
        // or format error.
        EXPECT_EQ(tf_get_cred(&c), TKT_FIL_INI) << "cut after " << cut << " bytes";
        EXPECT_EQ(a.bytes(), before) << "cut after " << cut << " bytes";
    }
}

// ------------------------------------------------------------ appending

TEST(SaveCred, RecordBecomesVisibleAtClose)
{
    mem_area a;
    fill(a, {record{}});
    // The end of the existing data, against which both the delay and the size of the new record
    // are measured.
    uint16_t old_eof = a.eof();
    ASSERT_EQ(tf_init("", 1), 0);
    des_cblock key = {8, 7, 6, 5, 4, 3, 2, 1};
    KTEXT_ST t = ticket_of(10);
    ASSERT_EQ(tf_save_cred("quendel", "host", "R", key, 96, 3, &t, 1234), 0);
    // The record's bytes lie past eof_ptr until tf_close moves it. Readers stop at eof_ptr, so
    // they can't meet a half-written record.
    EXPECT_EQ(a.eof(), old_eof) << "not published before tf_close";
    EXPECT_EQ(a.sema(), -1);
    tf_close();
    EXPECT_EQ(a.sema(), 0);
    // "quendel", "host" and "R" take 8, 5 and 2 bytes with their zero bytes, the ticket 10 and the
    // fixed fields 18, so eof_ptr moves by 43.
    EXPECT_EQ(a.eof(), old_eof + 8 + 5 + 2 + 10 + 18) << "texts with their zero bytes, ticket, 18 fixed bytes";
    ASSERT_EQ(tf_init("", 0), 0);
    CREDENTIALS c;
    ASSERT_EQ(tf_get_pname(c.pname), 0);
    ASSERT_EQ(tf_get_pinst(c.pinst), 0);
    ASSERT_EQ(tf_get_cred(&c), 0);
    // The first read gives the record that was there before, the second the one just saved, which
    // shows that saving appends.
    ASSERT_EQ(tf_get_cred(&c), 0);
    EXPECT_STREQ(c.service, "quendel");
    EXPECT_STREQ(c.instance, "host");
    EXPECT_EQ(c.kvno, 3);
    EXPECT_EQ(c.issue_date, 1234);
    EXPECT_EQ(0, std::memcmp(c.ticket_st.dat, t.dat, 10));
    EXPECT_EQ(0, std::memcmp(c.session, key, 8));
    EXPECT_EQ(tf_get_cred(&c), -1);
}

// A save whose record ends exactly at the area's size is refused; one byte
// less fits. The area's size is the smaller of buf_size and the segment.
TEST(SaveCred, RoomTestAgainstTheSmallerOfBufSizeAndSegment)
{
    // Each row reaches the same limit of 512 in a different way, so the same arithmetic serves all
    // three.
    struct row {
        std::size_t segment;
        long buf_size;
        const char *why;
    } rows[] = {
        {512, -1, "buf_size equals the segment"},
        {1024, 512, "buf_size below the segment"},
        {512, 4096, "segment below buf_size"},
    };
    for (const row &r : rows) {
        for (int spare : {0, 1}) {
            mem_area a(r.segment, r.buf_size);
            fill(a, {record{}});
            const std::size_t size = 512;
            std::size_t record_fixed = 2 + 1 + 2 + 18;  // "s", "", "R" with zero bytes, fixed fields
            // Chooses the ticket so that the record ends at 512 - spare. If eof_ptr were 100, the
            // 23 bytes of names and fixed fields would leave 389 for the ticket, which ends at
            // 512; with spare 1 it is 388 and ends at 511.
            int len = static_cast<int>(size - a.eof() - record_fixed) - spare;
            KTEXT_ST t = ticket_of(len);
            auto before = a.bytes();
            ASSERT_EQ(tf_init("", 1), 0);
            des_cblock key = {};
            int code = tf_save_cred("s", "", "R", key, 1, 1, &t, 1);
            if (spare == 0) {
                EXPECT_EQ(code, KFAILURE) << r.why << ": a record ending at the area's size";
                // The refused save leaves the store open, so the caller still has to close it.
                // That close must publish nothing, and it returns sema to its old value.
                tf_close();
                EXPECT_EQ(a.bytes(), before) << r.why;
            } else {
                EXPECT_EQ(code, 0) << r.why;
                tf_close();
                // 511 is the highest eof_ptr a save can reach here, although tf_init also accepts
                // an eof_ptr equal to the size.
                EXPECT_EQ(a.eof(), size - 1) << r.why;
                EXPECT_EQ(a.sema(), 0);
            }
        }
    }
}

struct save_row {
    std::string service;
    std::string instance;
    std::string realm;
    // An int, so that the table can name lengths such as 1251 and -5 that ticket_of must not be
    // asked to build.
    int ticket_length;
    int code;
    const char *why;
};

class SaveTable : public testing::TestWithParam<save_row> {};

TEST_P(SaveTable, WhatTheReadersWouldRejectIsNeverWritten)
{
    const save_row &r = GetParam();
    mem_area a;
    fill(a, {record{}});
    auto before = a.bytes();
    ASSERT_EQ(tf_init("", 1), 0);
    // The ticket is built with a length forced into 0 to 1250, and the wanted length is written
    // into the field afterwards. For -5 that gives an empty ticket whose length field says -5, so
    // the save is offered a bad length without the test overrunning the buffer.
    KTEXT_ST t = ticket_of(r.ticket_length < 0 ? 0 : r.ticket_length > 1250 ? 1250 : r.ticket_length);
    t.length = static_cast<int16_t>(r.ticket_length);
    des_cblock key = {};
    EXPECT_EQ(tf_save_cred(r.service.c_str(), r.instance.c_str(), r.realm.c_str(), key, 96, 1, &t, 5), r.code) << r.why;
    // Closing comes before both checks: it has to restore sema for the byte comparison, and the
    // lookup below opens the store on its own and would be refused while a writer holds it.
    tf_close();
    if (r.code != 0) {
        EXPECT_EQ(a.bytes(), before) << r.why;
        return;
    }
    // What was written reads back as the last record.
    CREDENTIALS c;
    ASSERT_EQ(krb_get_cred(r.service.c_str(), r.instance.c_str(), r.realm.c_str(), &c), 0) << r.why;
    EXPECT_EQ(c.ticket_st.length, r.ticket_length);
}

// The limits are the ones that the read tables above check. If one side changes, the other has to
// follow, or a save could write a record that makes later reads fail.
INSTANTIATE_TEST_SUITE_P(Store, SaveTable,
                         testing::Values(save_row{"s", "", "R", 1, 0, "ticket of 1 byte, empty instance"},
                                         save_row{"s", "i", "R", 1250, 0, "ticket of 1250 bytes"},
                                         save_row{"s", "i", "R", 0, KFAILURE, "ticket length 0"},
                                         save_row{"s", "i", "R", 1251, KFAILURE, "ticket length 1251"},
                                         save_row{"s", "i", "R", -5, KFAILURE, "negative ticket length"},
                                         save_row{n38, n38, n38, 10, 0, "38-character names"},
                                         save_row{n39, "i", "R", 10, KFAILURE, "39-character service"},
                                         save_row{"s", n39, "R", 10, KFAILURE, "39-character instance"},
                                         save_row{"s", "i", n39, 10, KFAILURE, "39-character realm"},
                                         save_row{"", "i", "R", 10, KFAILURE, "empty service"},
                                         save_row{"s", "i", "", 10, KFAILURE, "empty realm"}));

// ------------------------------------------------------------ closed store

TEST(Closed, EveryOperationSays80AndTracesOnStderr)
{
    mem_area a;
    fill(a, {record{}});
    debug_on d;
    char s[40];
    CREDENTIALS c;
    des_cblock key = {};
    KTEXT_ST t = ticket_of(4);
    // One signature for all calls lets the table hold them as plain function pointers; each lambda
    // uses the arguments it needs and ignores the others.
    struct row {
        const char *trace;
        int (*call)(char *, CREDENTIALS *, const unsigned char *, KTEXT);
    } rows[] = {
        {"tf_get_pname called before tf_init.\n",
         [](char *b, CREDENTIALS *, const unsigned char *, KTEXT) { return tf_get_pname(b); }},
        {"tf_get_pinst called before tf_init.\n",
         [](char *b, CREDENTIALS *, const unsigned char *, KTEXT) { return tf_get_pinst(b); }},
        {"tf_get_cred called before tf_init.\n",
         [](char *, CREDENTIALS *x, const unsigned char *, KTEXT) { return tf_get_cred(x); }},
        {"tf_gets called before tf_init.\n",
         [](char *b, CREDENTIALS *, const unsigned char *, KTEXT) { return tf_gets(b, 40); }},
        {"tf_save_cred called before tf_init.\n", [](char *, CREDENTIALS *, const unsigned char *k,
                                                     KTEXT tk) { return tf_save_cred("s", "", "R", k, 1, 1, tk, 1); }},
    };
    auto before = a.bytes();
    for (const row &r : rows) {
        // Capturing both streams shows that the trace goes to standard error alone, which keeps
        // the output of a program that uses the library unchanged.
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(r.call(s, &c, key, &t), TKT_FIL_INI) << r.trace;
        EXPECT_EQ(GetCapturedStderr(), r.trace);
        EXPECT_EQ(GetCapturedStdout(), "");
    }
    // Turns tracing off while d is still in scope. The return code must stay the same and just the
    // text may vanish.
    krb_debug = 0;
    CaptureStderr();
    EXPECT_EQ(tf_get_pname(s), TKT_FIL_INI);
    EXPECT_EQ(GetCapturedStderr(), "") << "traces only under krb_debug";
    // Closing a store that isn't open is no error and must not touch the lock, so cleanup code may
    // call it at any time.
    EXPECT_EQ(tf_close(), 0);
    EXPECT_EQ(a.bytes(), before);
}

TEST(Closed, NothingPrintedForFormatErrorsRoomOrEndOfData)
{
    mem_area a;
    record bad;
    bad.ticket.clear();
    fill(a, {bad});
    // Tracing is on, so the silence checked at the end isn't just the effect of a switched-off
    // flag.
    debug_on d;
    CaptureStdout();
    CaptureStderr();
    CREDENTIALS c;
    ASSERT_EQ(tf_init("", 0), 0);
    ASSERT_EQ(tf_get_pname(c.pname), 0);
    ASSERT_EQ(tf_get_pinst(c.pinst), 0);
    EXPECT_EQ(tf_get_cred(&c), TKT_FIL_FMT);
    // An eof_ptr of 8 leaves nothing after the header. The store can be opened anew because the
    // format error above has closed it.
    a.set_eof(8);
    EXPECT_EQ(tf_init("", 0), NO_TKT_FIL);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
}

// The limit n includes the zero byte, so at most n - 1 bytes are read. "abcdef" takes 7 bytes with
// its zero: n 8 reads them all and returns 7, while n 7 gets the six letters without the zero and
// returns -1. With n 1 nothing is read and the result is an empty text.
TEST(Gets, StopsAtTheLimitAndLeavesATerminatedText)
{
    mem_area a;
    a.put_text("abcdef");
    struct row {
        int n;
        int code;
        const char *text;
    } rows[] = {
        {8, 7, "abcdef"},
        {7, -1, "abcdef"},  // n - 1 bytes hold the text but not its zero byte
        {6, -1, "abcde"},
        {1, -1, ""},
    };
    for (const row &r : rows) {
        // Each row opens the store again, which starts the reading over at the first byte of the
        // data.
        ASSERT_EQ(tf_init("", 0), 0);
        char s[16];
        // Without the filling, a zero byte left on the stack could hide a missing terminator.
        std::memset(s, 'x', sizeof s);
        EXPECT_EQ(tf_gets(s, r.n), r.code) << "n " << r.n;
        EXPECT_STREQ(s, r.text) << "n " << r.n;
        tf_close();
        EXPECT_EQ(a.sema(), 0);
    }
}

TEST(Read, CountsAndEndOfData)
{
    mem_area a;
    a.put({1, 2, 3});
    ASSERT_EQ(tf_init("", 0), 0);
    unsigned char b[4] = {};
    EXPECT_EQ(tf_read(b, 0), 0);
    // A count of 0 or below is handed back unchanged and reads nothing, so the next call still
    // starts at the first byte.
    EXPECT_EQ(tf_read(b, -2), -2);
    EXPECT_EQ(tf_read(b, 2), 2);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(a.sema(), 1);
    // One byte is left and two are asked for. The read returns 0 instead of a partial count, so a
    // caller never has to deal with half a field.
    EXPECT_EQ(tf_read(b, 2), 0);
    EXPECT_EQ(a.sema(), 0) << "the end of the data closes the store";
}

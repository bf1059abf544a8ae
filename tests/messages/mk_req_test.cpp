// The application request: its layout byte for byte, the authenticator inside
// it (opened again with the session key), the traces, the refusals, and the
// builder's module storage left clean after every call.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kerberos/mk_req.h"
#include "kerberos/tkt_source.h"
#include "messages/fixture.h"
#include "store/mem_area.h"

using namespace msgs;
using store_test::mem_area;
using store_test::record;

namespace {

record cred(const std::string &service, const std::string &inst, const std::string &realm, const key8 &key,
            std::size_t ticket_len = 40)
{
    record r;
    r.service = service;
    r.instance = inst;
    r.realm = realm;
    std::memcpy(r.key, key.data(), 8);
    r.kvno = 3;
    r.ticket = bytes(ticket_len, 0);
    for (std::size_t i = 0; i < ticket_len; i++)
        r.ticket[i] = static_cast<unsigned char>(0x80 + i);
    r.issue_date = 1799999000;
    return r;
}

// A request record whose bytes are all 0xAA, to see what a call wrote.
k4::KTEXT_ST canary()
{
    k4::KTEXT_ST t;
    std::memset(&t, 0xaa, sizeof t);
    t.length = 1234;
    return t;
}

void expect_storage_clean()
{
    EXPECT_TRUE(all_zero(&k4::mk_req_req_st(), sizeof(k4::KTEXT_ST)));
    EXPECT_TRUE(all_zero(k4::mk_req_key_s(), sizeof(k4::des_key_schedule)));
}

// The authenticator of a request, opened with the session key.
bytes open_authenticator(const k4::KTEXT_ST &req, std::size_t realm_len, const key8 &key)
{
    std::size_t tl = req.dat[realm_len + 4], al = req.dat[realm_len + 5];
    bytes a(req.dat + realm_len + 6 + tl, req.dat + realm_len + 6 + tl + al);
    pcbc(a, key, 0);
    return a;
}

bytes host_u32(uint32_t v)
{
    writer w(k4::host_byte_order());
    return w.u32(v).b;
}

class MkReq : public ::testing::Test {
protected:
    clock_guard clock;
    mem_area area{4096};
    void TearDown() override { expect_storage_clean(); }
};

}  // namespace

// A cached ticket of 40 bytes, service realm of 6 characters, client "joe"
// with an empty instance in a realm of 6: 76 bytes.
TEST_F(MkReq, SeventySixByteRequestByteForByte)
{
    area.principal("joe", "").put_record(cred("quendel", "host", "ABCDEF", new_key));
    k4::KTEXT_ST req = canary();
    ASSERT_EQ(k4::krb_mk_req(&req, "quendel", "host", "ABCDEF", 1), 0);
    ASSERT_EQ(req.length, 76);

    bytes head(req.dat, req.dat + 12);
    bytes want = {4, static_cast<unsigned char>(6 | k4::host_byte_order()), 3, 'A', 'B', 'C', 'D', 'E', 'F', 0, 40, 24};
    EXPECT_EQ(head, want);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(req.dat[12 + i], 0x80 + i) << "ticket byte " << i;

    // joe, empty instance, realm, checksum 1 and the clock as they lie in
    // this host's memory, the low byte of 250000 microseconds, zero fill.
    writer w(k4::host_byte_order());
    w.text("joe").text("").text("ABCDEF").u32(1).u8(250000 & 0xff).u32(clock_now).u8(0).u8(0).u8(0);
    EXPECT_EQ(open_authenticator(req, 6, new_key), w.b);
    EXPECT_EQ(req.dat[76], 0xaa) << "nothing is written past the request";
}

TEST_F(MkReq, ChecksumOneOnThisHost)
{
    area.principal("joe", "").put_record(cred("quendel", "host", "ABCDEF", new_key));
    k4::KTEXT_ST req{};
    ASSERT_EQ(k4::krb_mk_req(&req, "quendel", "host", "ABCDEF", 1), 0);
    bytes a = open_authenticator(req, 6, new_key);
    bytes ck(a.begin() + 12, a.begin() + 16);
    bytes want = k4::host_byte_order() ? bytes{1, 0, 0, 0} : bytes{0, 0, 0, 1};
    EXPECT_EQ(ck, want);
    EXPECT_EQ(req.dat[1], k4::host_byte_order() ? 7 : 6);
}

TEST_F(MkReq, TracesInOrder)
{
    area.principal("joe", "").put_record(cred("quendel", "host", "ABCDEF", new_key));
    traces_on t;
    k4::KTEXT_ST req{};
    int rc = -1;
    std::string out = capture_stdout([&] { rc = k4::krb_mk_req(&req, "quendel", "host", "ABCDEF", 1); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out,
              "Realm: ABCDEF\n"
              "quendel host ABCDEF joe \n"
              "Ticket->length = 40\n"
              "Issue date: 1799999000\n"
              "Authent->length = 76\n"
              "idl = 24, tl = 40\n");
}

// The authenticator's length is N + I + M + 12 rounded up to whole blocks.
struct auth_case {
    const char *why;
    std::string pname, pinst, realm;
    int length;
};

void PrintTo(const auth_case &c, std::ostream *os) { *os << c.why; }

class AuthenticatorLength : public ::testing::TestWithParam<auth_case> {
protected:
    clock_guard clock;
    mem_area area{4096};
};

TEST_P(AuthenticatorLength, RoundsUpToBlocks)
{
    const auth_case &c = GetParam();
    area.principal(c.pname, c.pinst).put_record(cred("quendel", "host", c.realm, new_key));
    k4::KTEXT_ST req{};
    ASSERT_EQ(k4::krb_mk_req(&req, "quendel", "host", c.realm.c_str(), 0), 0);
    std::size_t r = c.realm.size();
    EXPECT_EQ(req.dat[r + 5], c.length);
    EXPECT_EQ(req.length, static_cast<int>(r + 6 + 40) + c.length);
    bytes a = open_authenticator(req, r, new_key);
    std::size_t used = c.pname.size() + c.pinst.size() + c.realm.size() + 12;
    for (std::size_t i = used; i < a.size(); i++)
        EXPECT_EQ(a[i], 0) << "fill byte " << i;
    expect_storage_clean();
}

INSTANTIATE_TEST_SUITE_P(Cases, AuthenticatorLength,
                         ::testing::Values(auth_case{"21 bytes, three of fill", "joe", "", "ABCDEF", 24},
                                           auth_case{"an empty instance is its zero byte alone", "joe", "x", "ABCDEF",
                                                     24},
                                           auth_case{"exactly 24: no fill", "joe", "ab", "ABCDEFG", 24},
                                           auth_case{"25: a whole block of fill but one", "joe", "abc", "ABCDEFG", 32},
                                           auth_case{"longest names the store holds", std::string(38, 'n'),
                                                     std::string(38, 'i'), std::string(38, 'R'), 128}));

struct ticket_case {
    int length;
    int status;
};

class TicketLength : public ::testing::TestWithParam<ticket_case> {
protected:
    clock_guard clock;
    mem_area area{4096};
};

// The request carries the ticket's length in one byte; a longer ticket is
// refused before anything past the first two bytes is written.
TEST_P(TicketLength, OneByteBoundsTheTicket)
{
    const ticket_case &c = GetParam();
    std::size_t tl = static_cast<std::size_t>(c.length);
    area.principal("joe", "").put_record(cred("quendel", "host", "ABCDEF", new_key, tl));
    k4::KTEXT_ST req = canary();
    EXPECT_EQ(k4::krb_mk_req(&req, "quendel", "host", "ABCDEF", 0), c.status);
    if (c.status == 0) {
        EXPECT_EQ(req.dat[10], c.length);
        EXPECT_EQ(req.length, 6 + 6 + c.length + 24);
    } else {
        EXPECT_EQ(req.length, 1234);
        EXPECT_EQ(req.dat[0], 4);
        for (int i = 2; i < 300; i++)
            ASSERT_EQ(req.dat[i], 0xaa) << "byte " << i;
    }
    expect_storage_clean();
}

INSTANTIATE_TEST_SUITE_P(Cases, TicketLength,
                         ::testing::Values(ticket_case{1, 0}, ticket_case{255, 0}, ticket_case{256, 255},
                                           ticket_case{1250, 255}));

// A session key the schedule refuses is not used to seal the authenticator.
TEST_F(MkReq, RefusedSessionKeyGives255)
{
    for (const key8 &k : {even_key, weak_key}) {
        mem_area a{4096};
        a.principal("joe", "").put_record(cred("quendel", "host", "ABCDEF", k));
        k4::KTEXT_ST req = canary();
        EXPECT_EQ(k4::krb_mk_req(&req, "quendel", "host", "ABCDEF", 0), 255);
        EXPECT_EQ(req.length, 1234);
        expect_storage_clean();
    }
}

TEST_F(MkReq, StoreErrorsPassUpUnchanged)
{
    k4::KTEXT_ST req = canary();
    {
        // A principal but no credential at all.
        area.principal("joe", "");
        EXPECT_EQ(k4::krb_mk_req(&req, "quendel", "host", "R", 0), 255);
    }
    {
        // A writer holds the lock.
        area.put_record(cred("quendel", "host", "R", new_key));
        area.set_sema(-1);
        EXPECT_EQ(k4::krb_mk_req(&req, "quendel", "host", "R", 0), 78);
        area.set_sema(0);
    }
    EXPECT_EQ(req.length, 1234);
    EXPECT_EQ(req.dat[0], 4) << "the first two bytes are written before any lookup";
    EXPECT_EQ(req.dat[1], 6 | k4::host_byte_order());
}

TEST(MkReqNoArea, NoAreaGives76)
{
    k4::tkt_use_backend(nullptr);
    unsetenv("KERBEROS_TICKETS");
    k4::KTEXT_ST req{};
    EXPECT_EQ(k4::krb_mk_req(&req, "quendel", "host", "R", 0), 76);
}

// Without a ticket for the service, one ticket-granting exchange, and the
// ticket it saved is the one the request carries.
TEST_F(MkReq, MissingTicketIsFetchedOnceAndUsed)
{
    area.principal("joe", "").put_record(cred("krbtgt", "R", "R", tgt_key));
    scripted_kdc kdc;
    kdc_reply r;
    r.ticket = bytes(33, 0x77);
    kdc.reply(r.build());
    k4::KTEXT_ST req{};
    ASSERT_EQ(k4::krb_mk_req(&req, "quendel", "host", "R", 5), 0);
    EXPECT_EQ(kdc.requests.size(), 1u);
    EXPECT_EQ(req.dat[5], 33);
    EXPECT_EQ(req.dat[7], 0x77);
    bytes a = open_authenticator(req, 1, new_key);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.data())), "joe");
    bytes ck(a.begin() + 4 + 1 + 2, a.begin() + 4 + 1 + 2 + 4);
    EXPECT_EQ(ck, host_u32(5));
}

// A KDC error reply carrying code 0 is a success of get_ad_tkt that saved
// nothing: the second lookup still finds no ticket.
TEST_F(MkReq, ErrorReplyWithCodeZeroEndsIn22)
{
    area.principal("joe", "").put_record(cred("krbtgt", "R", "R", tgt_key));
    scripted_kdc kdc;
    kdc.reply(error_reply(0));
    k4::KTEXT_ST req{};
    EXPECT_EQ(k4::krb_mk_req(&req, "quendel", "host", "R", 0), 22);
}

TEST(MkReqLifetime, SetReturnsTheOldValue)
{
    EXPECT_EQ(k4::krb_set_lifetime(12), 96);
    EXPECT_EQ(k4::krb_set_lifetime(96), 12);
}

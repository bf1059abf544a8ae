// A ticket-granting request built by the library (krb_mk_req with the
// ticket-granting ticket that tktmgr login stored, plus the request fields,
// through get_ad_tkt) answered by a running k4kdc: the new ticket must open
// with the service's key and carry the session key saved beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/krb.h"
#include "support/harness.h"

namespace {

constexpr const char *realm = "TEST.REALM";

// Points this test process's library at the site and the area.
void use_site(const k4test::site &site, const k4test::ticket_area &area)
{
    for (const auto &[name, value] : site.env(area))
        setenv(name.c_str(), value.c_str(), 1);
}

std::string text(k4::rd_cursor *r)
{
    char buf[k4::ANAME_SZ];
    k4::rd_text(r, buf, sizeof buf);
    return buf;
}

// The client's names and the session key sealed in a service ticket.
struct ticket_inside {
    std::string name, realm, service, sinstance;
    std::array<unsigned char, 8> session{};
    bool ok = false;
};

ticket_inside open_ticket(const k4::KTEXT_ST &sealed, const k4test::des_key &key)
{
    ticket_inside t;
    std::size_t n = static_cast<std::size_t>(sealed.length);
    if (n == 0 || n % 8 != 0)
        return t;
    std::vector<unsigned char> clear(n);
    k4::des_key_schedule ks;
    if (k4::des_key_sched(key.data(), ks) != 0)
        return t;
    k4::des_pcbc_encrypt(sealed.dat, clear.data(), static_cast<int32_t>(n), ks, key.data(), 0);
    k4::rd_cursor r = k4::rd_open(clear.data(), n, clear[0] & 1);
    k4::rd_u8(&r);
    t.name = text(&r);
    text(&r);
    t.realm = text(&r);
    k4::rd_u32(&r);
    k4::rd_bytes(&r, t.session.data(), 8);
    k4::rd_u8(&r);
    k4::rd_u32(&r);
    t.service = text(&r);
    t.sinstance = text(&r);
    t.ok = !r.failed;
    return t;
}

struct tgs_case {
    const char *name;  // of the test
    const char *why;
    std::vector<std::string> kdc_switches;
    const char *service;  // asked for
    int status;           // of get_ad_tkt
};

void PrintTo(const tgs_case &c, std::ostream *os) { *os << c.name; }

class TicketGranting : public ::testing::TestWithParam<tgs_case> {};

}  // namespace

TEST_P(TicketGranting, LibraryRequestAnsweredByTheKdc)
{
    const tgs_case &c = GetParam();
    k4test::site site;
    site.add_realm(realm);
    site.add_user("alice", "", realm, "alice's secret");
    const k4test::principal &svc = site.add_service("quendel", "server", realm);
    ASSERT_TRUE(site.start_kdcs());
    k4test::ticket_area area(site.env());
    // The login's exchange is a plain one; the switches apply to the request under test.
    ASSERT_EQ(area.login("alice", "alice's secret").status, 0);
    site.stop_all();
    ASSERT_TRUE(site.start_kdcs(c.kdc_switches));
    use_site(site, area);
    std::vector<unsigned char> before = area.bytes();

    EXPECT_EQ(k4::get_ad_tkt(c.service, "server", realm, 96), c.status) << c.why;
    if (c.status != 0) {
        EXPECT_EQ(area.bytes(), before) << c.why;
        return;
    }
    k4::CREDENTIALS cred{};
    ASSERT_EQ(k4::krb_get_cred("quendel", "server", realm, &cred), 0) << c.why;
    ticket_inside t = open_ticket(cred.ticket_st, svc.key);
    ASSERT_TRUE(t.ok) << c.why;
    EXPECT_EQ(t.name, "alice");
    EXPECT_EQ(t.realm, realm);
    EXPECT_EQ(t.service, "quendel");
    EXPECT_EQ(t.sinstance, "server");
    EXPECT_EQ(0, std::memcmp(t.session.data(), cred.session, 8)) << c.why;
    EXPECT_EQ(cred.kvno, svc.kvno);
    EXPECT_TRUE(site.kdcs().front().process->wait_for_stderr("ticket-granting alice@TEST.REALM for quendel.server"));

    // With the ticket in the store, a request for the service needs no KDC.
    k4::KTEXT_ST authent{};
    EXPECT_EQ(k4::krb_mk_req(&authent, "quendel", "server", realm, 42), 0);
    EXPECT_GT(authent.length, cred.ticket_st.length);
}

const tgs_case tgs_cases[] = {
    {"Plain", "a plain answer", {}, "quendel", 0},
    {"OtherOrder", "an answer in the other byte order", {"--other-order"}, "quendel", 0},
    {"UnknownService", "an unknown service gets the KDC's code", {}, "nosuch", 8},
};

INSTANTIATE_TEST_SUITE_P(Kdc, TicketGranting, ::testing::ValuesIn(tgs_cases),
                         [](const ::testing::TestParamInfo<tgs_case> &i) { return std::string(i.param.name); });

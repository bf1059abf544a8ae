// The service-ticket request against a scripted KDC: the request it sends,
// every check of the reply in both byte orders, the refusals of replies that
// run past the datagram or past what deciphers, the cross-realm flow, what is
// saved, the traces, and no key left in the module storage afterwards.
#include <gtest/gtest.h>

#include "kerberos/getadtkt.h"
#include "kerberos/kdc_msg.h"
#include "kerberos/mk_req.h"
#include "messages/fixture.h"
#include "store/mem_area.h"

using namespace msgs;
using store_test::mem_area;
using store_test::record;

namespace {

record tgt(const std::string &inst, const std::string &realm, const key8 &key = tgt_key)
{
    record r;
    r.service = "krbtgt";
    r.instance = inst;
    r.realm = realm;
    std::memcpy(r.key, key.data(), 8);
    r.ticket = bytes(48, 0x42);
    return r;
}

// Every credential of the store, in order.
std::vector<k4::CREDENTIALS> stored()
{
    std::vector<k4::CREDENTIALS> all;
    if (k4::tf_init("", 0) != 0)
        return all;
    char name[40], inst[40];
    if (k4::tf_get_pname(name) != 0 || k4::tf_get_pinst(inst) != 0)
        return all;
    k4::CREDENTIALS c;
    while (k4::tf_get_cred(&c) == 0)
        all.push_back(c);
    k4::tf_close();
    return all;
}

// No key or schedule is left in the storage of the request modules.
void expect_no_keys(const std::vector<key8> &keys)
{
    const k4::KTEXT_ST *recs[] = {&k4::getadtkt_pkt_st(), &k4::getadtkt_rpkt_st(), &k4::getadtkt_cip_st(),
                                  &k4::getadtkt_tkt_st(), &k4::mk_req_req_st()};
    for (const k4::KTEXT_ST *r : recs)
        for (const key8 &k : keys)
            EXPECT_FALSE(holds(r, sizeof *r, k));
    EXPECT_TRUE(all_zero(&k4::getadtkt_cip_st(), sizeof(k4::KTEXT_ST)));
    EXPECT_TRUE(all_zero(k4::mk_req_key_s(), sizeof(k4::des_key_schedule)));
}

class GetAdTkt : public ::testing::Test {
protected:
    clock_guard clock;
    mem_area area{4096};
    scripted_kdc kdc;
    void SetUp() override { area.principal("joe", "").put_record(tgt("R", "R")); }
    int fetch(int lifetime = 96) { return k4::get_ad_tkt("quendel", "host", "R", lifetime); }
    void TearDown() override { expect_no_keys({tgt_key, new_key}); }
};

}  // namespace

TEST_F(GetAdTkt, SavesTheCredentialWithTheLocalIssueDate)
{
    kdc_reply r;
    r.kdc_time = clock_now - 200;
    kdc.reply(r.build());
    ASSERT_EQ(fetch(), 0);
    auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    const k4::CREDENTIALS &c = all[1];
    EXPECT_STREQ(c.service, "quendel");
    EXPECT_STREQ(c.instance, "host");
    EXPECT_STREQ(c.realm, "R");
    EXPECT_EQ(std::memcmp(c.session, new_key.data(), 8), 0);
    EXPECT_EQ(c.lifetime, 96);
    EXPECT_EQ(c.kvno, 3);
    EXPECT_EQ(c.ticket_st.length, 40);
    EXPECT_EQ(c.issue_date, clock_now) << "the local clock, not the KDC's";
    EXPECT_EQ(kdc.requests.size(), 1u);
    EXPECT_EQ(kdc.requests[0].realm, "R");
}

// The request: an application request for krbtgt.R@R, then the four zero
// bytes of the time field, the lifetime's low byte, service and instance.
TEST_F(GetAdTkt, RequestFieldsFollowTheApplicationRequest)
{
    kdc.reply(kdc_reply{}.build());
    ASSERT_EQ(fetch(256), 0);
    const bytes &p = kdc.requests.at(0).pkt;
    ASSERT_GT(p.size(), 8u);
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(p[1], 6 | k4::host_byte_order());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&p[3])), "R");
    std::size_t m = 1 + 6 + p[5] + p[6];  // R = 1, then the ticket and the authenticator
    EXPECT_EQ(p[5], 48) << "the ticket-granting ticket";
    ASSERT_EQ(p.size(), m + 4 + 1 + 8 + 5);
    bytes tail(p.begin() + static_cast<long>(m), p.end());
    bytes want = {0, 0, 0, 0, 0, 'q', 'u', 'e', 'n', 'd', 'e', 'l', 0, 'h', 'o', 's', 't', 0};
    EXPECT_EQ(tail, want) << "lifetime 256 goes out as the byte 0";
}

TEST_F(GetAdTkt, TracesClenThenDecryption)
{
    traces_on t;
    kdc_reply r;
    kdc.reply(r.build());
    int rc = -1;
    std::string out = capture_stdout([&] { rc = fetch(); });
    EXPECT_EQ(rc, 0);
    std::size_t clen = (r.plain().size() + 7) / 8 * 8;
    std::string want = "Clen is " + std::to_string(clen) + "\nAbout to do decryption ...";
    EXPECT_NE(out.find(want), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - want.size()), want) << "nothing after it, no line end";
}

TEST_F(GetAdTkt, OtherByteOrderIsSwapped)
{
    kdc_reply r;
    r.order = 1 - k4::host_byte_order();
    r.kdc_time = clock_now + 299;
    kdc.reply(r.build());
    ASSERT_EQ(fetch(), 0);
    EXPECT_EQ(k4::swap_bytes, 1);
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(GetAdTkt, LifetimeAndKvnoAreUnsigned)
{
    kdc_reply r;
    r.lifetime = 255;
    r.kvno = 200;
    kdc.reply(r.build());
    ASSERT_EQ(fetch(), 0);
    auto all = stored();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].lifetime, 255);
    EXPECT_EQ(all[1].kvno, 200);
}

// Replies that must be refused, and with what; none saves anything.
struct kdc_case {
    const char *why;
    std::function<bytes()> make;
    int status;
    std::optional<int> length = {};  // the received length reported, when not the reply's size
};

void PrintTo(const kdc_case &c, std::ostream *os) { *os << c.why; }

class BadReply : public GetAdTkt, public ::testing::WithParamInterface<kdc_case> {};

TEST_P(BadReply, RefusedAndNothingSaved)
{
    const kdc_case &c = GetParam();
    kdc.reply(c.make(), c.length);
    EXPECT_EQ(fetch(), c.status);
    EXPECT_EQ(stored().size(), 1u);
}

static kdc_reply with(const std::function<void(kdc_reply &)> &f)
{
    kdc_reply r;
    f(r);
    return r;
}

static int other_order() { return 1 - k4::host_byte_order(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadReply,
    ::testing::Values(
        kdc_case{"error code 8", [] { return error_reply(8); }, 8},
        kdc_case{"error code 8 from the other order", [] { return error_reply(8, other_order()); }, 8},
        kdc_case{"an error code beyond the table passes up whole", [] { return error_reply(70000, other_order()); },
                 70000},
        kdc_case{"version 3", [] { return with([](kdc_reply &r) { r.version = 3; }).build(); }, 63},
        kdc_case{"type 6", [] { return with([](kdc_reply &r) { r.type = 6; }).build(); }, 63},
        kdc_case{"type 6 from the other order",
                 [] {
                     return with([](kdc_reply &r) {
                                r.type = 6;
                                r.order = other_order();
                            })
                         .build();
                 },
                 63},
        kdc_case{"sealed in another key", [] { return with([](kdc_reply &r) { r.seal = other_key; }).build(); }, 70},
        kdc_case{"another service", [] { return with([](kdc_reply &r) { r.s_name = "other"; }).build(); }, 70},
        kdc_case{"another instance", [] { return with([](kdc_reply &r) { r.s_inst = "HOST"; }).build(); }, 70},
        kdc_case{"another realm", [] { return with([](kdc_reply &r) { r.s_realm = "S"; }).build(); }, 70},
        kdc_case{"KDC 301 s ahead", [] { return with([](kdc_reply &r) { r.kdc_time += 301; }).build(); }, 37},
        kdc_case{"KDC 301 s behind", [] { return with([](kdc_reply &r) { r.kdc_time -= 301; }).build(); }, 37},
        kdc_case{"KDC 65536 s off", [] { return with([](kdc_reply &r) { r.kdc_time += 65536; }).build(); }, 37},
        kdc_case{"KDC 301 s off, other order",
                 [] {
                     return with([](kdc_reply &r) {
                                r.kdc_time += 301;
                                r.order = other_order();
                            })
                         .build();
                 },
                 37},
        kdc_case{"cipher length 8 past the datagram",
                 [] { return with([](kdc_reply &r) { r.clen_delta = 8; }).build(); }, 63},
        kdc_case{"cipher length 1 past the datagram",
                 [] { return with([](kdc_reply &r) { r.clen_delta = 1; }).build(); }, 63},
        kdc_case{"cipher length near 65535", [] { return with([](kdc_reply &r) { r.clen_delta = 65000; }).build(); },
                 63},
        kdc_case{"received length beyond the record", [] { return kdc_reply{}.build(); }, 63, 1251},
        kdc_case{"negative received length", [] { return kdc_reply{}.build(); }, 63, -3},
        kdc_case{"one byte", [] { return bytes{4}; }, 63}, kdc_case{"empty datagram", [] { return bytes{}; }, 63},
        kdc_case{"texts without an end", [] { return bytes{4, 4, 'a', 0, 'b', 0, 'c', 'c'}; }, 63},
        kdc_case{"error reply cut inside its code",
                 [] {
                     bytes b = error_reply(8);
                     b.resize(2 + 4 + 1 + 2 + 4 + 2);
                     return b;
                 },
                 63},
        kdc_case{"a deciphered name of 40 characters",
                 [] { return with([](kdc_reply &r) { r.s_name = std::string(40, 'q'); }).build(); }, 70},
        kdc_case{"the ticket runs past the deciphered bytes",
                 [] {
                     kdc_reply r;
                     bytes p = r.plain();
                     p.resize(8 + 8 + 5 + 2 + 3);  // up to the ticket's length byte
                     return r.around(p);
                 },
                 70},
        kdc_case{"the KDC time runs past the deciphered bytes",
                 [] {
                     kdc_reply r;
                     r.ticket = bytes(43, 1);  // ends 3 bytes before a block edge
                     bytes p = r.plain();
                     p.resize(p.size() - 4);
                     return r.around(p);
                 },
                 70},
        kdc_case{"an empty enciphered part", [] { return kdc_reply{}.around({}); }, 70}));

// Every strict prefix of a good reply is refused as running past the datagram.
TEST_F(GetAdTkt, EveryPrefixIsAProtocolError)
{
    bytes full = kdc_reply{}.build();
    for (std::size_t n = 0; n < full.size(); n++) {
        kdc.reply(bytes(full.begin(), full.begin() + static_cast<long>(n)));
        ASSERT_EQ(fetch(), 63) << "prefix of " << n << " bytes";
    }
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(GetAdTkt, ClockSkewOf300IsAccepted)
{
    for (int d : {300, -300}) {
        kdc_reply r;
        r.kdc_time = static_cast<uint32_t>(clock_now + d);
        kdc.reply(r.build());
        EXPECT_EQ(fetch(), 0) << d;
    }
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(GetAdTkt, ExchangeFailurePassesUp)
{
    kdc.fail(56);
    EXPECT_EQ(fetch(), 56);
    kdc.fail(57);
    EXPECT_EQ(fetch(), 57);
}

TEST_F(GetAdTkt, FullStoreGives255AndIsUnchanged)
{
    kdc.reply(kdc_reply{}.build());
    area.set16(0, static_cast<uint16_t>(area.eof() + 60));  // room for less than the new record
    std::vector<unsigned char> before = area.bytes();
    EXPECT_EQ(fetch(), 255);
    EXPECT_EQ(area.bytes(), before);
}

// A ticket-granting ticket whose session key the schedule refuses.
TEST(GetAdTktKey, RefusedSessionKeyGives255)
{
    for (const key8 &k : {even_key, weak_key}) {
        clock_guard clock;
        mem_area area{4096};
        area.principal("joe", "").put_record(tgt("R", "R", k));
        scripted_kdc kdc;
        kdc.reply(kdc_reply{}.build());
        // The request to the KDC would be sealed in that key: refused first.
        EXPECT_EQ(k4::get_ad_tkt("quendel", "host", "R", 96), 71);
        EXPECT_TRUE(kdc.requests.empty());
        expect_no_keys({k});
    }
}

TEST(GetAdTktNoTgt, LocalRealmWithoutTgtGives71WithoutSending)
{
    clock_guard clock;
    mem_area area{4096};
    record other;
    other.service = "quendel";
    other.instance = "host";
    other.realm = "R";
    area.principal("joe", "").put_record(other);
    scripted_kdc kdc;
    EXPECT_EQ(k4::get_ad_tkt("quendel", "host", "R", 96), 71);
    EXPECT_TRUE(kdc.requests.empty());
}

// The store holding only krbtgt.L@L, and L's KDC answering with krbtgt.S@L
// (session key svc_key).
class GetAdTktCrossRealm : public ::testing::Test {
protected:
    clock_guard clock;
    mem_area area{4096};
    scripted_kdc kdc;
    void SetUp() override
    {
        area.principal("joe", "").put_record(tgt("L", "L"));
        kdc_reply first;
        first.s_name = "krbtgt";
        first.s_inst = "S";
        first.s_realm = "L";
        first.session = svc_key;
        kdc.reply(first.build());
    }
};

// Service in realm S: first a ticket-granting ticket for S from L's KDC,
// then the ticket from S's KDC.
TEST_F(GetAdTktCrossRealm, TwoExchangesTwoCredentials)
{
    kdc_reply second;
    second.s_realm = "S";
    second.seal = svc_key;  // sealed in the session key of krbtgt.S@L
    kdc.reply(second.build());

    ASSERT_EQ(k4::get_ad_tkt("quendel", "host", "S", 96), 0);
    ASSERT_EQ(kdc.requests.size(), 2u);
    EXPECT_EQ(kdc.requests[0].realm, "L");
    EXPECT_EQ(kdc.requests[1].realm, "S");
    auto all = stored();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[1].service, "krbtgt");
    EXPECT_STREQ(all[1].instance, "S");
    EXPECT_STREQ(all[1].realm, "L");
    EXPECT_STREQ(all[2].service, "quendel");
    EXPECT_STREQ(all[2].realm, "S");
    expect_no_keys({tgt_key, svc_key, new_key});
}

// The first credential saved stays when the second request fails.
TEST_F(GetAdTktCrossRealm, FirstCredentialStaysWhenTheSecondFails)
{
    kdc.reply(error_reply(8));
    EXPECT_EQ(k4::get_ad_tkt("quendel", "host", "S", 96), 8);
    EXPECT_EQ(stored().size(), 2u);
}

TEST(GetAdTktCrossRealmNoTgt, NoLocalTgtGives71)
{
    clock_guard clock;
    mem_area area{4096};
    area.principal("joe", "").put_record(tgt("X", "L"));
    scripted_kdc kdc;
    EXPECT_EQ(k4::get_ad_tkt("quendel", "host", "S", 96), 71);
    EXPECT_TRUE(kdc.requests.empty());
}

// pkt_clen and pkt_cipher locate their fields past three texts of any length.
TEST(PktClen, LocatesTheLengthAfterTheTexts)
{
    kdc_reply r;
    r.cname = std::string(60, 'c');  // longer than any name field: not examined
    bytes b = r.build();
    k4::KTEXT_ST pkt{};
    std::memcpy(pkt.dat, b.data(), b.size());
    pkt.length = static_cast<int16_t>(b.size());
    k4::swap_bytes = 0;
    std::size_t at = 2 + 61 + 1 + 2 + 10;
    EXPECT_EQ(k4::kdc_reply_texts_end(&pkt), static_cast<int>(2 + 61 + 1 + 2));
    EXPECT_EQ(k4::pkt_clen(&pkt), static_cast<int>(b.size() - at - 2));
    EXPECT_EQ(k4::pkt_cipher(&pkt), pkt.dat + at + 2);
    k4::swap_bytes = 1;
    EXPECT_EQ(k4::pkt_clen(&pkt), k4::swap_u16(static_cast<uint16_t>(b.size() - at - 2)));
    k4::swap_bytes = 0;
    pkt.length = static_cast<int16_t>(at + 1);
    EXPECT_EQ(k4::pkt_clen(&pkt), -1) << "the field runs past the reply";
    EXPECT_EQ(k4::pkt_cipher(&pkt), nullptr);
}

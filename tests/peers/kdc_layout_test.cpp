// The KDC messages whose layout both sides know: the peers' codecs and the
// client's (kerberos/kdc_msg) against the same hand-made bytes, in both byte
// orders. A field moved on one side only fails here, though each side would
// still agree with itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kerberos/kdc_msg.h"
#include "tools/common/messages.h"
#include "tools/common/ossl_des.h"

namespace {

using k4::bytes;

// The bytes of an integer in the order `little`, from a big-endian literal.
bytes u32(int little, uint32_t v)
{
    bytes b = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
               static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return little ? bytes(b.rbegin(), b.rend()) : b;
}

bytes u16(int little, uint16_t v)
{
    bytes b = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return little ? bytes(b.rbegin(), b.rend()) : b;
}

bytes text(const std::string &s)
{
    bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

k4::KTEXT_ST record(const bytes &b)
{
    k4::KTEXT_ST t{};
    if (!b.empty())
        std::memcpy(t.dat, b.data(), b.size());
    t.length = static_cast<int16_t>(b.size());
    return t;
}

bytes of(const k4::KTEXT_ST &t) { return bytes(t.dat, t.dat + t.length); }

constexpr uint32_t REQ_TIME = 0x01020304;
constexpr uint32_t EXPIRY = 0x7fe81780;
const bytes CIPHER(16, 0xc5);

// version 4, type 4 | order; joe, "", R; the request's time; one ticket;
// the expiry; key version 7; the part's length; the part.
bytes kdc_reply_bytes(int little)
{
    return cat({{4, static_cast<unsigned char>(4 | little)}, text("joe"), text(""), text("R"), u32(little, REQ_TIME),
                {1}, u32(little, EXPIRY), {7}, u16(little, 16), CIPHER});
}

// version 4, type 10 | order; the names; the time; code 8; its text.
bytes error_bytes(int little)
{
    return cat({{4, static_cast<unsigned char>(10 | little)}, text("joe"), text(""), text("R"), u32(little, REQ_TIME),
                u32(little, 8), text("no such principal")});
}

// version 4, type 2 | order; joe.adm@R; the time; 96; krbtgt.R.
bytes as_request_bytes(int little)
{
    return cat({{4, static_cast<unsigned char>(2 | little)}, text("joe"), text("adm"), text("R"),
                u32(little, REQ_TIME), {96}, text("krbtgt"), text("R")});
}

const k4::key_block SESSION = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
const k4::key_block SEAL = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const bytes TICKET = {0xde, 0xad, 0xbe, 0xef};

// The session key; quendel, host, R; lifetime 96, key version 3; the
// ticket's length and bytes; the KDC's time.
bytes reply_part_bytes(int little)
{
    return cat({bytes(SESSION.begin(), SESSION.end()), text("quendel"), text("host"), text("R"), {96, 3, 4}, TICKET,
                u32(little, REQ_TIME)});
}

class KdcLayout : public ::testing::TestWithParam<int> {
protected:
    int little() const { return GetParam(); }
};

}  // namespace

TEST_P(KdcLayout, KdcReply)
{
    k4::kdc_reply peer{little(), "joe", "", "R", REQ_TIME, 1, EXPIRY, 7, CIPHER};
    bytes built;
    ASSERT_EQ(k4::build_kdc_reply(peer, &built), 0);
    EXPECT_EQ(built, kdc_reply_bytes(little())) << "the KDC's builder";

    k4::KTEXT_ST pkt = record(kdc_reply_bytes(little()));
    k4::kdc_ticket_reply r{};
    ASSERT_EQ(k4::kdc_parse_reply(&pkt, &r), 0);
    EXPECT_EQ(r.head.version, 4);
    EXPECT_EQ(r.head.type, k4::K4_MSG_KDC_REPLY);
    EXPECT_EQ(r.head.little, little());
    EXPECT_STREQ(r.head.name, "joe");
    EXPECT_STREQ(r.head.instance, "");
    EXPECT_STREQ(r.head.realm, "R");
    EXPECT_EQ(r.head.time, REQ_TIME);
    EXPECT_EQ(r.ntickets, 1);
    EXPECT_EQ(r.expiry, EXPIRY);
    EXPECT_EQ(r.kvno, 7);
    EXPECT_EQ(r.clen, 16);
    EXPECT_EQ(r.room, 16u);
    EXPECT_EQ(bytes(r.cipher, r.cipher + r.clen), CIPHER);
    EXPECT_EQ(k4::kdc_reply_texts_end(&pkt), 2 + 4 + 1 + 2);
    k4::swap_bytes = little() != k4::host_byte_order();
    EXPECT_EQ(k4::pkt_clen(&pkt), 16) << "the length as swap_bytes reads it";
    EXPECT_EQ(k4::pkt_cipher(&pkt), pkt.dat + pkt.length - 16);
    k4::swap_bytes = 0;

    k4::KTEXT_ST again{};
    ASSERT_EQ(k4::kdc_build_reply(&r, &again), 0);
    EXPECT_EQ(of(again), kdc_reply_bytes(little())) << "the client's builder";
}

TEST_P(KdcLayout, ErrorReply)
{
    k4::error_reply peer{little(), "joe", "", "R", REQ_TIME, 8, "no such principal"};
    bytes built;
    ASSERT_EQ(k4::build_error_reply(peer, &built), 0);
    EXPECT_EQ(built, error_bytes(little())) << "the KDC's builder";

    k4::KTEXT_ST pkt = record(error_bytes(little()));
    k4::kdc_error e{};
    ASSERT_EQ(k4::kdc_parse_error(&pkt, &e), 0);
    EXPECT_EQ(e.head.type, k4::K4_MSG_ERROR_REPLY);
    EXPECT_EQ(e.head.time, REQ_TIME);
    EXPECT_EQ(e.code, 8u);
    EXPECT_STREQ(e.text, "no such principal");

    k4::KTEXT_ST again{};
    ASSERT_EQ(k4::kdc_build_error(&e, &again), 0);
    EXPECT_EQ(of(again), error_bytes(little())) << "the client's builder";
}

TEST_P(KdcLayout, InitialRequest)
{
    k4::as_request peer{};
    bytes wire = as_request_bytes(little());
    ASSERT_EQ(k4::parse_as_request(wire.data(), wire.size(), &peer), 0) << "the KDC's parser";
    EXPECT_EQ(peer.name, "joe");
    EXPECT_EQ(peer.instance, "adm");
    EXPECT_EQ(peer.time, REQ_TIME);
    EXPECT_EQ(peer.lifetime, 96);
    EXPECT_EQ(peer.service, "krbtgt");
    EXPECT_EQ(peer.sinstance, "R");

    k4::kdc_as_request m{};
    ASSERT_EQ(k4::kdc_parse_as_request(wire.data(), wire.size(), &m), 0);
    EXPECT_STREQ(m.name, "joe");
    EXPECT_STREQ(m.instance, "adm");
    EXPECT_STREQ(m.realm, "R");
    EXPECT_EQ(m.ask.time, REQ_TIME);
    EXPECT_EQ(m.ask.lifetime, 96);
    EXPECT_STREQ(m.ask.service, "krbtgt");
    EXPECT_STREQ(m.ask.sinstance, "R");

    // The client writes in its own order only.
    if (little() == k4::host_byte_order()) {
        k4::KTEXT_ST pkt{};
        ASSERT_EQ(k4::kdc_build_as_request(&m, &pkt), 0);
        EXPECT_EQ(of(pkt), wire) << "the client's builder";
    }
}

// Sealed by the KDC's cipher, opened by the project's own DES.
TEST_P(KdcLayout, ReplyPart)
{
    k4::reply_part peer{SESSION, "quendel", "host", "R", 96, 3, TICKET, REQ_TIME};
    bytes sealed;
    ASSERT_EQ(k4::seal_reply_part(peer, little(), SEAL, &sealed), 0);
    ASSERT_EQ(sealed.size() % 8, 0u);
    k4::des_key_schedule ks;
    ASSERT_EQ(k4::des_key_sched(SEAL.data(), ks), 0);
    k4::des_pcbc_encrypt(sealed.data(), sealed.data(), static_cast<int32_t>(sealed.size()), ks, SEAL.data(), 0);
    bytes want = reply_part_bytes(little());
    want.resize(sealed.size(), 0);
    EXPECT_EQ(sealed, want) << "the KDC's builder, zero-filled to whole blocks";

    k4::KTEXT_ST ticket{};
    k4::kdc_reply_part part{};
    part.ticket = &ticket;
    ASSERT_EQ(k4::kdc_parse_reply_part(sealed.data(), sealed.size(), little(), &part), 0);
    EXPECT_EQ(std::memcmp(part.session, SESSION.data(), 8), 0);
    EXPECT_STREQ(part.service, "quendel");
    EXPECT_STREQ(part.instance, "host");
    EXPECT_STREQ(part.realm, "R");
    EXPECT_EQ(part.lifetime, 96);
    EXPECT_EQ(part.kvno, 3);
    EXPECT_EQ(of(ticket), TICKET);
    EXPECT_EQ(part.kdc_time, REQ_TIME);

    k4::KTEXT_ST again{};
    ASSERT_EQ(k4::kdc_build_reply_part(&part, little(), &again), 0);
    EXPECT_EQ(of(again), reply_part_bytes(little())) << "the client's builder";
}

// The fields after the application request: four zero bytes of time, the
// lifetime, the service and its instance.
TEST(KdcLayoutOwnOrder, TicketGrantingFields)
{
    int order = k4::host_byte_order();  // the client writes its own order only
    // The request made first and copied in: g++ 12 at -O3 warns falsely of
    // an uninitialised vector in the nested aggregate.
    const k4::ap_request ap{order, 1, "R", bytes(24, 1), bytes(16, 2)};
    const k4::tgs_request peer{ap, 0, 96, "quendel", "host"};
    bytes built;
    ASSERT_EQ(k4::build_tgs_request(peer, &built), 0);
    bytes head;
    ASSERT_EQ(k4::build_ap_request(peer.ap, &head), 0);
    bytes tail = cat({u32(order, 0), {96}, text("quendel"), text("host")});
    EXPECT_EQ(bytes(built.begin() + static_cast<long>(head.size()), built.end()), tail);

    k4::KTEXT_ST pkt = record(head);
    k4::kdc_ask f{0, 96, "quendel", "host"};
    ASSERT_EQ(k4::kdc_add_tgs_fields(&pkt, &f), 0);
    EXPECT_EQ(of(pkt), built) << "the client's builder";

    k4::tgs_request read{};
    ASSERT_EQ(k4::parse_tgs_request(pkt.dat, static_cast<std::size_t>(pkt.length), &read), 0) << "the KDC's parser";
    EXPECT_EQ(read.service, "quendel");
    EXPECT_EQ(read.sinstance, "host");

    k4::kdc_ask back{};
    ASSERT_EQ(k4::kdc_parse_tgs_fields(pkt.dat, static_cast<std::size_t>(pkt.length), head.size(), order, &back), 0);
    EXPECT_EQ(back.lifetime, 96);
    EXPECT_STREQ(back.service, "quendel");
    EXPECT_STREQ(back.sinstance, "host");
}

// Every strict prefix of each message is refused by the client's parser.
TEST_P(KdcLayout, EveryPrefixIsRefused)
{
    bytes reply = kdc_reply_bytes(little());
    std::size_t fixed = reply.size() - CIPHER.size();  // the part itself is bounded by the caller
    for (std::size_t n = 0; n < fixed; n++) {
        k4::KTEXT_ST pkt = record(bytes(reply.begin(), reply.begin() + static_cast<long>(n)));
        k4::kdc_ticket_reply r{};
        EXPECT_EQ(k4::kdc_parse_reply(&pkt, &r), k4::INTK_PROT) << "KDC reply of " << n << " bytes";
    }
    bytes error = error_bytes(little());
    std::size_t through_code = error.size() - std::strlen("no such principal") - 1;
    for (std::size_t n = 0; n < through_code; n++) {
        k4::KTEXT_ST pkt = record(bytes(error.begin(), error.begin() + static_cast<long>(n)));
        k4::kdc_error e{};
        EXPECT_EQ(k4::kdc_parse_error(&pkt, &e), k4::INTK_PROT) << "error reply of " << n << " bytes";
    }
    k4::KTEXT_ST no_text = record(bytes(error.begin(), error.begin() + static_cast<long>(through_code)));
    k4::kdc_error e{};
    ASSERT_EQ(k4::kdc_parse_error(&no_text, &e), 0) << "the text is not needed";
    EXPECT_EQ(e.code, 8u);
    EXPECT_EQ(e.text, nullptr);
    bytes req = as_request_bytes(little());
    for (std::size_t n = 0; n < req.size(); n++) {
        k4::kdc_as_request m{};
        EXPECT_EQ(k4::kdc_parse_as_request(req.data(), n, &m), k4::INTK_PROT) << "request of " << n << " bytes";
    }
    bytes part = reply_part_bytes(little());
    for (std::size_t n = 0; n < part.size(); n++) {
        k4::KTEXT_ST ticket{};
        k4::kdc_reply_part p{};
        p.ticket = &ticket;
        EXPECT_EQ(k4::kdc_parse_reply_part(part.data(), n, little(), &p), k4::INTK_ERR) << "part of " << n << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, KdcLayout, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param ? "Little" : "Big"; });

// The client's codec of the KDC messages (kerberos/kdc_msg) against the
// hand-made bytes of kdc_layout.h, in both byte orders: each parser finds
// every field where the bytes put it, each builder writes the same bytes
// back, every strict prefix is refused, and the reply part's builder
// writes nothing for a ticket its length byte cannot carry. The peers'
// codecs are held to the same bytes in tests/peers/kdc_layout_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "kerberos/kdc_msg.h"
#include "messages/kdc_layout.h"

using namespace kdc_layout;

namespace {

class KdcMsgLayout : public ::testing::TestWithParam<int> {
protected:
    int little() const { return GetParam(); }
};

}  // namespace

TEST_P(KdcMsgLayout, KdcReply)
{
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

TEST_P(KdcMsgLayout, ErrorReply)
{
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

TEST_P(KdcMsgLayout, InitialRequest)
{
    bytes wire = as_request_bytes(little());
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

// The part as it stands once deciphered: zero-filled to whole blocks.
TEST_P(KdcMsgLayout, ReplyPart)
{
    bytes opened = reply_part_bytes(little());
    opened.resize((opened.size() + 7) / 8 * 8, 0);
    k4::KTEXT_ST ticket{};
    k4::kdc_reply_part part{};
    part.ticket = &ticket;
    ASSERT_EQ(k4::kdc_parse_reply_part(opened.data(), opened.size(), little(), &part), 0);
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

// The part carries its ticket's length in one byte: 255 goes out and reads
// back; 256 would go out as 0, the ticket's bytes then read as the fields
// after it, so nothing of such a part is written.
TEST_P(KdcMsgLayout, ReplyPartTicketOfAtMost255Bytes)
{
    k4::KTEXT_ST ticket{};
    k4::kdc_reply_part part{};
    std::memcpy(part.session, SESSION.data(), 8);
    std::strcpy(part.service, "krbtgt");
    std::strcpy(part.instance, "R");
    std::strcpy(part.realm, "R");
    part.lifetime = 96;
    part.kvno = 1;
    part.kdc_time = REQ_TIME;
    part.ticket = &ticket;
    std::memset(ticket.dat, 7, 256);

    ticket.length = 255;
    k4::KTEXT_ST out{};
    ASSERT_EQ(k4::kdc_build_reply_part(&part, little(), &out), 0);
    k4::KTEXT_ST back_ticket{};
    k4::kdc_reply_part back{};
    back.ticket = &back_ticket;
    ASSERT_EQ(k4::kdc_parse_reply_part(out.dat, static_cast<std::size_t>(out.length), little(), &back), 0);
    EXPECT_EQ(of(back_ticket), bytes(255, 7));
    EXPECT_EQ(back.kdc_time, REQ_TIME);

    ticket.length = 256;
    std::memset(out.dat, 0xa5, sizeof out.dat);
    out.length = 77;
    EXPECT_EQ(k4::kdc_build_reply_part(&part, little(), &out), k4::KFAILURE);
    EXPECT_EQ(out.length, 77);
    EXPECT_EQ(bytes(out.dat, out.dat + sizeof out.dat), bytes(sizeof out.dat, 0xa5)) << "nothing written";
}

// The fields after the application request, whose own bytes do not matter
// here: the fields only go after them.
TEST(KdcMsgLayoutOwnOrder, TicketGrantingFields)
{
    int order = k4::host_byte_order();  // the client writes its own order only
    const bytes head(64, 0xa5);
    k4::KTEXT_ST pkt = record(head);
    k4::kdc_ask f{0, 96, "quendel", "host"};
    ASSERT_EQ(k4::kdc_add_tgs_fields(&pkt, &f), 0);
    EXPECT_EQ(of(pkt), cat({head, tgs_fields_bytes(order)})) << "the client's builder";

    k4::kdc_ask back{};
    ASSERT_EQ(k4::kdc_parse_tgs_fields(pkt.dat, static_cast<std::size_t>(pkt.length), head.size(), order, &back), 0);
    EXPECT_EQ(back.lifetime, 96);
    EXPECT_STREQ(back.service, "quendel");
    EXPECT_STREQ(back.sinstance, "host");
}

// Every strict prefix of each message is refused by the client's parser.
TEST_P(KdcMsgLayout, EveryPrefixIsRefused)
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

INSTANTIATE_TEST_SUITE_P(Orders, KdcMsgLayout, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param ? "Little" : "Big"; });

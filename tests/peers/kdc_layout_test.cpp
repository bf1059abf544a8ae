// The KDC messages whose layout both sides know: the peers' codecs against
// the hand-made bytes (tests/messages/kdc_layout.h) that the client's codec
// (kerberos/kdc_msg) is held to in tests/messages/kdc_msg_test.cpp, in both
// byte orders, and the ticket-granting fields, which each side writes for
// the other to read. A field moved on one side only fails, though each side
// would still agree with itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kerberos/kdc_msg.h"
#include "messages/kdc_layout.h"
#include "tools/common/messages.h"
#include "tools/common/ossl_des.h"

using namespace kdc_layout;

namespace {

class KdcLayout : public ::testing::TestWithParam<int> {
protected:
    int little() const { return GetParam(); }
};

}  // namespace

TEST_P(KdcLayout, KdcReply)
{
    peers::kdc_reply peer{little(), "joe", "", "R", REQ_TIME, 1, EXPIRY, 7, CIPHER};
    bytes built;
    ASSERT_EQ(peers::build_kdc_reply(peer, &built), 0);
    EXPECT_EQ(built, kdc_reply_bytes(little())) << "the KDC's builder";
}

TEST_P(KdcLayout, ErrorReply)
{
    peers::error_reply peer{little(), "joe", "", "R", REQ_TIME, 8, "no such principal"};
    bytes built;
    ASSERT_EQ(peers::build_error_reply(peer, &built), 0);
    EXPECT_EQ(built, error_bytes(little())) << "the KDC's builder";
}

TEST_P(KdcLayout, InitialRequest)
{
    peers::as_request peer{};
    bytes wire = as_request_bytes(little());
    ASSERT_EQ(peers::parse_as_request(wire.data(), wire.size(), &peer), 0) << "the KDC's parser";
    EXPECT_EQ(peer.name, "joe");
    EXPECT_EQ(peer.instance, "adm");
    EXPECT_EQ(peer.time, REQ_TIME);
    EXPECT_EQ(peer.lifetime, 96);
    EXPECT_EQ(peer.service, "krbtgt");
    EXPECT_EQ(peer.sinstance, "R");
}

// Sealed by the KDC's cipher, opened by the project's own DES.
TEST_P(KdcLayout, ReplyPart)
{
    peers::reply_part peer{SESSION, "quendel", "host", "R", 96, 3, TICKET, REQ_TIME};
    bytes sealed;
    ASSERT_EQ(peers::seal_reply_part(peer, little(), SEAL, &sealed), 0);
    ASSERT_EQ(sealed.size() % 8, 0u);
    k4::des_key_schedule ks;
    ASSERT_EQ(k4::des_key_sched(SEAL.data(), ks), 0);
    k4::des_pcbc_encrypt(sealed.data(), sealed.data(), static_cast<int32_t>(sealed.size()), ks, SEAL.data(), 0);
    bytes want = reply_part_bytes(little());
    want.resize(sealed.size(), 0);
    EXPECT_EQ(sealed, want) << "the KDC's builder, zero-filled to whole blocks";
}

// The fields after the application request: four zero bytes of time, the
// lifetime, the service and its instance; the client's fields after the
// peer's application request read by the KDC's parser.
TEST(KdcLayoutOwnOrder, TicketGrantingFields)
{
    int order = k4::host_byte_order();  // the client writes its own order only
    // The request made first and copied in: g++ 12 at -O3 warns falsely of
    // an uninitialised vector in the nested aggregate.
    const peers::ap_request ap{order, 1, "R", bytes(24, 1), bytes(16, 2)};
    const peers::tgs_request peer{ap, 0, 96, "quendel", "host"};
    bytes built;
    ASSERT_EQ(peers::build_tgs_request(peer, &built), 0);
    bytes head;
    ASSERT_EQ(peers::build_ap_request(peer.ap, &head), 0);
    EXPECT_EQ(bytes(built.begin() + static_cast<long>(head.size()), built.end()), tgs_fields_bytes(order));

    k4::KTEXT_ST pkt = record(head);
    k4::kdc_ask f{0, 96, "quendel", "host"};
    ASSERT_EQ(k4::kdc_add_tgs_fields(&pkt, &f), 0);
    EXPECT_EQ(of(pkt), built) << "the client's builder";

    peers::tgs_request read{};
    ASSERT_EQ(peers::parse_tgs_request(pkt.dat, static_cast<std::size_t>(pkt.length), &read), 0) << "the KDC's parser";
    EXPECT_EQ(read.service, "quendel");
    EXPECT_EQ(read.sinstance, "host");
}

INSTANTIATE_TEST_SUITE_P(Orders, KdcLayout, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param ? "Little" : "Big"; });

// The peers' codecs: each message built and read back in both byte orders,
// the exact bytes where the layout is fixed, every prefix of every message
// refused, and the limits each parser enforces.
#include <functional>

#include "peer_fixture.h"

using namespace peers_test;

namespace {

// One key serves both the sealing and the opening side of each test, so a value that reads back
// shows that the two sides agree with each other.
const key_block KEY = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};

// One message of each kind, in a given byte order, and a parser that says
// whether a byte string reads as that kind.
struct codec_case {
    // Only labels a failure, so that a broken case can be told from the others in the shared loop.
    const char *name;
    // The argument is the sender's byte order: 0 puts the high byte of a number first, 1 the low
    // byte.
    std::function<bytes(int little)> build;
    // Returns 0 when the bytes read as this kind of message and the parser's error code otherwise.
    // The parsed fields are dropped here; other tests compare them.
    std::function<int(const bytes &)> parse;
};

// The message a builder makes, checked to have been made.
template <typename Build>
bytes built(Build build)
{
    bytes b;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and will not
    // compile in a function that returns bytes. After a failed build the caller still gets b as
    // the builder left it, so callers check its size before indexing.
    EXPECT_EQ(build(&b), 0);
    return b;
}

std::vector<codec_case> codecs()
{
    // Type-erased functions let five unrelated message types share one list. The lambdas capture
    // nothing from this function, so they stay usable after it returns; KEY has namespace scope
    // and needs no capture.
    return {
        {"initial request",
         [](int little) {
             peers::as_request m{little, "alice", "adm", "R", 0x01020304, 96, "krbtgt", "R"};
             return built([&](bytes *b) { return peers::build_as_request(m, b); });
         },
         [](const bytes &b) {
             peers::as_request m{};
             return peers::parse_as_request(b.data(), b.size(), &m);
         }},
        {"KDC reply",
         [](int little) {
             // The 16 cipher bytes are plain filler. The parser takes no key, so it checks the
             // framing around the sealed part and not its contents.
             peers::kdc_reply m{little, "alice", "", "R", 5, 1, 6, 7, bytes(16, 0xaa)};
             return built([&](bytes *b) { return peers::build_kdc_reply(m, b); });
         },
         [](const bytes &b) {
             peers::kdc_reply m{};
             return peers::parse_kdc_reply(b.data(), b.size(), &m);
         }},
        {"error reply",
         [](int little) {
             peers::error_reply m{little, "alice", "", "R", 5, 8, "Principal unknown"};
             return built([&](bytes *b) { return peers::build_error_reply(m, b); });
         },
         [](const bytes &b) {
             peers::error_reply m{};
             return peers::parse_error_reply(b.data(), b.size(), &m);
         }},
        {"ticket-granting request",
         [](int little) {
             // The inner braces are the application request that leads the message: byte order,
             // key version, realm, a 24-byte ticket and a 16-byte authenticator. The fields after
             // it belong to the ticket-granting request itself.
             peers::tgs_request m{{little, 1, "R", bytes(24, 1), bytes(16, 2)}, 0, 96, "quendel", "server"};
             return built([&](bytes *b) { return peers::build_tgs_request(m, b); });
         },
         [](const bytes &b) {
             peers::tgs_request m{};
             return peers::parse_tgs_request(b.data(), b.size(), &m);
         }},
        {"private message",
         [](int little) {
             peers::priv_message m{};
             m.little = little;
             m.app_data = {0, 0, 0, 42};
             m.address = {127, 0, 0, 1};
             m.time = 99;
             return built([&](bytes *b) { return peers::build_priv(m, KEY, b); });
         },
         [](const bytes &b) {
             peers::priv_message m{};
             return peers::parse_priv(b.data(), b.size(), KEY, &m);
         }},
    };
}

TEST(messages, EveryMessageReadsBackAndEveryPrefixIsRefused)
{
    for (const auto &c : codecs()) {
        for (int little : {0, 1}) {
            bytes whole = c.build(little);
            // Fatal, since the next check indexes byte 1.
            ASSERT_GE(whole.size(), 2u) << c.name;
            // The low bit of the second byte tells the reader the sender's byte order.
            EXPECT_EQ(whole[1] & 1, little) << c.name;
            EXPECT_EQ(c.parse(whole), 0) << c.name << " order " << little;
            // Starts at the empty message and stops one byte short of the whole, so a parser that
            // ignores even the last byte of its input fails here.
            for (std::size_t n = 0; n < whole.size(); n++)
                EXPECT_NE(c.parse(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))), 0)
                    << c.name << " cut to " << n;
        }
    }
}

TEST(messages, FieldsSurviveBothByteOrders)
{
    for (int little : {0, 1}) {
        // One buffer takes the output of three builders in turn. This works only while each
        // builder replaces the old contents; appended output would make the opening calls below
        // read the previous message.
        bytes b;
        ASSERT_EQ(peers::build_as_request({little, "alice", "adm", "R", 0x01020304, 200, "krbtgt", "R"}, &b), 0);
        // The time in the sender's order, right after the three names.
        bytes time_bytes(b.begin() + 2 + 6 + 4 + 2, b.begin() + 2 + 6 + 4 + 2 + 4);
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(time_bytes, little ? (bytes{4, 3, 2, 1}) : (bytes{1, 2, 3, 4}));
        peers::as_request m{};
        ASSERT_EQ(peers::parse_as_request(b.data(), b.size(), &m), 0);
        EXPECT_EQ(m.time, 0x01020304u);
        // Above 127 on purpose: a lifetime byte read as a signed char would come back as -56.
        EXPECT_EQ(m.lifetime, 200);
        EXPECT_EQ(m.instance, "adm");
        EXPECT_EQ(m.sinstance, "R");

        peers::ticket_body t{little, "alice", "", "R", {127, 0, 0, 1}, KEY, 96, 0x0a0b0c0d, "quendel", "server"};
        ASSERT_EQ(peers::seal_ticket(t, KEY, &b), 0);
        EXPECT_EQ(b.size() % 8, 0u);
        peers::ticket_body back{};
        ASSERT_EQ(peers::open_ticket(b.data(), b.size(), KEY, &back), 0);
        // A ticket carries its own byte order, so open_ticket is not told it and has to report it.
        // The reply part below does not, and its reader is passed the order.
        EXPECT_EQ(back.little, little);
        EXPECT_EQ(back.issue, 0x0a0b0c0du);
        EXPECT_EQ(back.address, t.address);
        EXPECT_EQ(back.session, KEY);
        EXPECT_EQ(back.sinstance, "server");

        // The lifetime and the ticket length both sit at 255, the most one byte holds, and the key
        // version of 200 again catches a signed read.
        peers::reply_part r{KEY, "krbtgt", "R", "R", 255, 200, bytes(255, 7), 0x11223344};
        ASSERT_EQ(peers::seal_reply_part(r, little, KEY, &b), 0);
        peers::reply_part rb{};
        ASSERT_EQ(peers::open_reply_part(b.data(), b.size(), little, KEY, &rb), 0);
        EXPECT_EQ(rb.lifetime, 255);
        EXPECT_EQ(rb.kvno, 200);
        EXPECT_EQ(rb.ticket, r.ticket);
        EXPECT_EQ(rb.kdc_time, 0x11223344u);
    }
}

TEST(messages, TextsOfFortyCharactersAreRefused)
{
    const std::string n39(39, 'x'), n40(40, 'x');
    bytes b;
    peers::as_request m{};
    // All five names are at the limit at once: 39 characters and the closing zero fill 40 bytes.
    ASSERT_EQ(peers::build_as_request({1, n39, n39, n39, 0, 1, n39, n39}, &b), 0);
    EXPECT_EQ(peers::parse_as_request(b.data(), b.size(), &m), 0);
    EXPECT_EQ(m.realm, n39);
    // Lengthens one name per round and keeps the other four short, so each field's own check has
    // to refuse it. The builder accepts the long name; the limit is the parser's.
    for (int field = 0; field < 5; field++) {
        std::string f[5] = {"a", "b", "c", "d", "e"};
        f[field] = n40;
        ASSERT_EQ(peers::build_as_request({1, f[0], f[1], f[2], 0, 1, f[3], f[4]}, &b), 0);
        EXPECT_EQ(peers::parse_as_request(b.data(), b.size(), &m), k4::KDC_PKT_VER) << field;
    }
}

TEST(messages, LengthLimitsOfBuilders)
{
    bytes b;
    // The ticket's length travels in one byte, so 256 is the first size that cannot be written and
    // 255 the last that can.
    peers::ap_request ap{1, 1, "R", bytes(256, 0), bytes(8, 0)};
    EXPECT_NE(peers::build_ap_request(ap, &b), 0);
    ap.ticket.resize(255);
    EXPECT_EQ(peers::build_ap_request(ap, &b), 0);
    // Names beyond the protocol's would make a ticket no length byte can carry.
    std::string n80(80, 'x');
    // Three names of 80 characters with their closing zeros take 243 bytes. Address 4, key 8,
    // lifetime 1, time 4 and the two short names 4 bring it to at least 264, past 255 even before
    // padding.
    peers::ticket_body t{1, n80, n80, n80, {}, KEY, 1, 0, "s", "i"};
    EXPECT_NE(peers::seal_ticket(t, KEY, &b), 0);
    peers::kdc_reply big{1, "a", "", "R", 0, 1, 0, 0, bytes(1300, 0)};
    EXPECT_NE(peers::build_kdc_reply(big, &b), 0);
    // The sealed part carries its ticket's length in one byte as well: 256
    // would go out as 0, and the client would read the ticket's bytes as
    // the fields after it.
    for (int little : {0, 1}) {
        peers::reply_part part{KEY, "krbtgt", "R", "R", 96, 1, bytes(255, 7), 0x01020304};
        ASSERT_EQ(peers::seal_reply_part(part, little, KEY, &b), 0) << little;
        peers::reply_part back{};
        ASSERT_EQ(peers::open_reply_part(b.data(), b.size(), little, KEY, &back), 0) << little;
        EXPECT_EQ(back.ticket, part.ticket) << little;
        EXPECT_EQ(back.kdc_time, part.kdc_time) << little;
        part.ticket.push_back(7);
        EXPECT_NE(peers::seal_reply_part(part, little, KEY, &b), 0) << "a 256-byte ticket; " << little;
    }
}

TEST(messages, KdcReplyWhoseCipherRunsPastTheEndIsRefused)
{
    peers::kdc_reply r{1, "alice", "", "R", 0, 1, 0, 1, bytes(16, 3)};
    bytes b;
    for (int32_t field : {16, 17, 24, 0xffff}) {
        // Overrides the length written into the message while the cipher itself stays 16 bytes.
        // Only 16 matches; 17 is already one byte past the end.
        r.cipher_length_field = field;
        ASSERT_EQ(peers::build_kdc_reply(r, &b), 0);
        peers::kdc_reply m{};
        EXPECT_EQ(peers::parse_kdc_reply(b.data(), b.size(), &m), field == 16 ? 0 : k4::KDC_PKT_VER) << field;
    }
}

TEST(messages, ApplicationRequestCodes)
{
    bytes b;
    ASSERT_EQ(peers::build_ap_request({1, 3, "R", bytes(8, 1), bytes(8, 2)}, &b), 0);
    // Version and type, key version, "R" with its zero, two length bytes, then ticket and
    // authenticator: 23 bytes.
    EXPECT_EQ(b.size(), 2u + 1 + 2 + 2 + 8 + 8);
    peers::ap_request m{};
    std::size_t used = 0;
    // Each bad message starts from a fresh copy, so just one byte is wrong and the code returned
    // can only come from that byte.
    bytes v = b;
    v[0] = 5;
    EXPECT_EQ(peers::parse_ap_request(v.data(), v.size(), &m, &used), k4::RD_AP_VERSION);
    v = b;
    v[1] = 12;
    EXPECT_EQ(peers::parse_ap_request(v.data(), v.size(), &m, &used), k4::RD_AP_MSG_TYPE);
    b.push_back(0xee);  // what follows belongs to the caller
    ASSERT_EQ(peers::parse_ap_request(b.data(), b.size(), &m, &used), 0);
    // The parser reports where the request ended, 23 of the 24 bytes here, and does not refuse the
    // extra one.
    EXPECT_EQ(used, b.size() - 1);
    EXPECT_EQ(m.kvno, 3);
}

// The reader's own checks, with messages made to sit on each limit.
TEST(messages, PrivateMessageLimits)
{
    peers::priv_message m{};
    m.little = 1;
    m.app_data = {1, 2, 3};  // 4 + 3 + 1 + 4 + 4 = 16: exactly two blocks
    bytes b;
    ASSERT_EQ(peers::build_priv(m, KEY, &b), 0);
    // The 6 bytes ahead of the cipher are version, type and a four-byte cipher length.
    ASSERT_EQ(b.size(), 6u + 16);
    peers::priv_message r{};
    EXPECT_EQ(peers::parse_priv(b.data(), b.size(), KEY, &r), 0);
    EXPECT_EQ(r.app_data, m.app_data);

    bytes v = b;
    v[0] = 3;
    EXPECT_EQ(peers::parse_priv(v.data(), v.size(), KEY, &r), 0);
    EXPECT_EQ(r.version, 3);
    v[0] = 2;
    EXPECT_EQ(peers::parse_priv(v.data(), v.size(), KEY, &r), k4::RD_AP_VERSION);
    v = b;
    v[1] = 14;
    EXPECT_EQ(peers::parse_priv(v.data(), v.size(), KEY, &r), k4::RD_AP_MSG_TYPE);
    v = b;
    // Byte 2 is the low byte of the length only because m.little is 1; in the other order this
    // would change the high byte.
    v[2] = 17;  // C = 17 in a message of 6 + 16: its third block is missing
    EXPECT_EQ(peers::parse_priv(v.data(), v.size(), KEY, &r), k4::RD_AP_MODIFIED);
    // Five bytes cannot hold even the 6-byte head.
    EXPECT_EQ(peers::parse_priv(b.data(), 5, KEY, &r), k4::RD_AP_MODIFIED);

    // Padded to a length: the widest cipher part, then zero bytes.
    for (std::size_t total : {22u, 29u, 1024u}) {
        m.pad_to = total;
        ASSERT_EQ(peers::build_priv(m, KEY, &b), 0) << total;
        EXPECT_EQ(b.size(), total);
        EXPECT_EQ(peers::parse_priv(b.data(), b.size(), KEY, &r), 0) << total;
    }
    // 21 - 6 = 15 leaves room for one whole block, and the fields need two.
    m.pad_to = 21;  // too short for the fields
    EXPECT_NE(peers::build_priv(m, KEY, &b), 0);
    m.pad_to = 1251;
    EXPECT_NE(peers::build_priv(m, KEY, &b), 0);
}

TEST(messages, FramingLayout)
{
    bytes req(76, 0x5a);
    bytes f = peers::build_framing("VERSION9", req);
    // 8 bytes of protocol name, 8 of version, 4 of length, high byte first, then the 76 bytes of
    // request.
    ASSERT_EQ(f.size(), 96u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 16), "AUTHV0.1VERSION9");
    EXPECT_EQ(bytes(f.begin() + 16, f.begin() + 20), (bytes{0, 0, 0, 0x4c}));
    std::string version;
    int32_t length = 0;
    // The head parser is given no size, so the caller must already hold all 20 bytes.
    ASSERT_EQ(peers::parse_framing_head(f.data(), &version, &length), 0);
    EXPECT_EQ(version, "VERSION9");
    EXPECT_EQ(length, 76);

    f = peers::build_framing("V3", req);
    EXPECT_EQ(bytes(f.begin() + 8, f.begin() + 16), (bytes{'V', '3', 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(peers::parse_framing_head(f.data(), &version, &length), 0);
    EXPECT_EQ(version, "V3");
    // Nine characters in an eight-byte field: the last is dropped without an error, and the length
    // after it stays in place.
    f = peers::build_framing("VERSION10", req);
    ASSERT_EQ(peers::parse_framing_head(f.data(), &version, &length), 0);
    EXPECT_EQ(version, "VERSION1");
    f[7] = '2';
    EXPECT_NE(peers::parse_framing_head(f.data(), &version, &length), 0);
}

TEST(messages, LogTextsShowOutsideBytesEscaped)
{
    EXPECT_EQ(peers::principal_text("alice", "", "R"), "alice@R");
    EXPECT_EQ(peers::principal_text("alice", "adm", "R"), "alice.adm@R");
    // The backslash is escaped too, so a name that literally contains \x0a cannot be mistaken in a
    // log for one with a newline.
    EXPECT_EQ(peers::principal_text("a\nb\x1b", "", "R\\"), "a\\x0ab\\x1b@R\\x5c");
    EXPECT_EQ(peers::code_text(8), "Principal unknown (kerberos)");
    EXPECT_EQ(peers::code_text(256), "");
}

}  // namespace

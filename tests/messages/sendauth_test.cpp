// The connection set-up over a socket pair: the framing byte for byte, the
// bare-ticket form, the refusals before anything is written, and the mutual
// answer with every way it can be wrong; then the server's side, reading
// the framing and sending the proof. The far side is written into the pair
// before the call and its sending half shut, so no case can hang.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "messages/fixture.h"
#include "store/mem_area.h"
#include "support/requests.h"

using namespace msgs;
using store_test::mem_area;
using store_test::record;

namespace {

const k4::sockaddr_in server = address(10, 0, 0, 200);
const k4::sockaddr_in client = address(10, 0, 0, 5);

struct socket_pair {
    int mine = -1, peer = -1;
    socket_pair()
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            std::abort();
        mine = sv[0];
        peer = sv[1];
    }
    ~socket_pair()
    {
        ::close(mine);
        if (peer >= 0)
            ::close(peer);
    }
    // The server's side: these bytes, then end of stream.
    void serve(const bytes &b)
    {
        if (!b.empty() && ::write(peer, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
            std::abort();
        ::shutdown(peer, SHUT_WR);
    }
    // Everything the client wrote so far, and what is left unread on its side.
    bytes sent() const { return drain(peer); }
    bytes unread() const { return drain(mine); }
    static bytes drain(int fd)
    {
        bytes all;
        unsigned char buf[2048];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            all.insert(all.end(), buf, buf + n);
        return all;
    }
};

k4::KTEXT_ST request_of(int n)
{
    k4::KTEXT_ST t{};
    t.length = static_cast<int16_t>(n);
    for (int i = 0; i < n && i < k4::MAX_KTXT_LEN; i++)
        t.dat[i] = static_cast<unsigned char>(i + 1);
    return t;
}

bytes be32(uint32_t v)
{
    writer w(0);
    return w.u32(v).b;
}

constexpr int32_t GIVEN = k4::K4_OPT_REQUEST_GIVEN | k4::K4_OPT_INSTANCE_AS_GIVEN;

struct call {
    k4::MSG_DAT msg{};
    k4::CREDENTIALS cred{};
    k4::des_key_schedule sched{};
    int run(socket_pair &s, int32_t options, k4::KTEXT_ST &req, uint32_t checksum = 41, const char *inst = "server",
            const char *version = "VERSION9", const char *realm = "R")
    {
        return k4::krb_sendauth(options, s.mine, &req, "quendel", inst, realm, checksum, &msg, &cred, sched, &client,
                                &server, version);
    }
};

}  // namespace

struct frame_version_case {
    const char *version;
    std::string sent;
};

class Framing : public ::testing::TestWithParam<frame_version_case> {};

// A request of 76 bytes goes out as 96 in one piece, the length 00 00 00 4C.
TEST_P(Framing, TagVersionLengthRequest)
{
    socket_pair s;
    s.serve({9, 9, 9, 9});
    k4::KTEXT_ST req = request_of(76);
    call c;
    ASSERT_EQ(c.run(s, GIVEN, req, 41, "server", GetParam().version), 0);
    bytes want;
    for (char ch : std::string("AUTHV0.1") + GetParam().sent)
        want.push_back(static_cast<unsigned char>(ch));
    want.insert(want.end(), {0, 0, 0, 0x4c});
    want.insert(want.end(), req.dat, req.dat + 76);
    EXPECT_EQ(s.sent(), want);
    EXPECT_EQ(s.unread(), (bytes{9, 9, 9, 9})) << "without mutual authentication nothing is read";
}

INSTANTIATE_TEST_SUITE_P(Cases, Framing,
                         ::testing::Values(frame_version_case{"VERSION9", "VERSION9"},
                                           frame_version_case{"abc", std::string("abc\0\0\0\0\0", 8)},
                                           frame_version_case{"VERSION10", "VERSION1"},
                                           frame_version_case{"", std::string(8, '\0')}));

struct request_length_case {
    int length;
    int status;
};

class RequestLength : public ::testing::TestWithParam<request_length_case> {};

// The framing buffer holds 512 bytes: a longer request is refused, unsent.
TEST_P(RequestLength, FitsTheFramingBuffer)
{
    socket_pair s;
    s.serve({});
    k4::KTEXT_ST req = request_of(GetParam().length);
    call c;
    EXPECT_EQ(c.run(s, GIVEN, req), GetParam().status);
    std::size_t want = GetParam().status == 0 ? 20 + static_cast<std::size_t>(GetParam().length) : 0;
    EXPECT_EQ(s.sent().size(), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestLength,
                         ::testing::Values(request_length_case{0, 0}, request_length_case{492, 0},
                                           request_length_case{493, 255}, request_length_case{1250, 255},
                                           request_length_case{-1, 255}));

TEST(BareTicket, LengthInDecimalBlankThenTheRequest)
{
    socket_pair s;
    s.serve({1, 2, 3, 4});
    k4::KTEXT_ST req = request_of(76);
    call c;
    ASSERT_EQ(c.run(s, GIVEN | k4::K4_OPT_BARE_TICKET | k4::K4_OPT_MUTUAL, req), 0);
    bytes want = {'7', '6', ' '};
    want.insert(want.end(), req.dat, req.dat + 76);
    EXPECT_EQ(s.sent(), want);
    EXPECT_EQ(s.unread(), (bytes{1, 2, 3, 4})) << "mutual authentication has no effect";
}

// The bare form never uses the framing buffer: any request the record can
// hold goes out whole; a length outside the record is refused, unsent.
TEST(BareTicket, LongRequestGoesOutWholeAndBadLengthIsRefused)
{
    {
        socket_pair s;
        s.serve({});
        k4::KTEXT_ST req = request_of(1250);
        call c;
        ASSERT_EQ(c.run(s, GIVEN | k4::K4_OPT_BARE_TICKET, req), 0);
        bytes want = {'1', '2', '5', '0', ' '};
        want.insert(want.end(), req.dat, req.dat + 1250);
        EXPECT_EQ(s.sent(), want);
    }
    socket_pair s;
    s.serve({});
    k4::KTEXT_ST req = request_of(-1);
    call c;
    EXPECT_EQ(c.run(s, GIVEN | k4::K4_OPT_BARE_TICKET, req), 255);
    EXPECT_TRUE(s.sent().empty());
}

// A write that fails is reported, not taken for success.
TEST(BareTicket, FailedWriteIsReported)
{
    socket_pair s;
    ::close(s.peer);
    s.peer = -1;
    k4::KTEXT_ST req = request_of(76);
    call c;
    EXPECT_LT(c.run(s, GIVEN | k4::K4_OPT_BARE_TICKET, req), 0);
}

TEST(FramingWrite, FailedWriteIsReported)
{
    socket_pair s;
    ::close(s.peer);
    s.peer = -1;
    k4::KTEXT_ST req = request_of(76);
    call c;
    EXPECT_LT(c.run(s, GIVEN, req), 0);
}

// The instance must fit its 40-byte buffer with its zero byte; a cut one
// would name another principal.
TEST(Instance, FortyCharactersAreRefusedBeforeAnything)
{
    hosts_file hosts("");  // no name is known: the instance stays as given
    std::string i39(39, 'i'), i40(40, 'i');
    for (int32_t opts : {GIVEN, k4::K4_OPT_REQUEST_GIVEN}) {
        socket_pair s;
        s.serve({});
        k4::KTEXT_ST req = request_of(10);
        call c;
        EXPECT_EQ(c.run(s, opts, req, 41, i40.c_str()), 255);
        EXPECT_TRUE(s.sent().empty());
    }
    socket_pair s;
    s.serve({});
    k4::KTEXT_ST req = request_of(10);
    call c;
    EXPECT_EQ(c.run(s, GIVEN, req, 41, i39.c_str()), 0);
}

// ------------------------------------------------------------ mutual answer

namespace {

// A store holding the ticket for quendel.server@R, session key `key`.
struct Mutual : ::testing::Test {
    clock_guard clock;
    mem_area area{4096};
    socket_pair s;
    call c;
    k4::KTEXT_ST req = request_of(60);
    void SetUp() override { use_key(new_key); }
    void use_key(const key8 &key)
    {
        record r;
        r.service = "quendel";
        r.instance = "server";
        r.realm = "R";
        std::memcpy(r.key, key.data(), 8);
        area.principal("joe", "").put_record(r);
    }
    // The server's answer: a private message carrying `app`, with its length.
    static bytes answer(const priv_msg &p)
    {
        bytes m = p.build();
        bytes b = be32(static_cast<uint32_t>(m.size()));
        b.insert(b.end(), m.begin(), m.end());
        return b;
    }
    // The good answer with one thing changed.
    static bytes good_but(const std::function<void(priv_msg &)> &change)
    {
        priv_msg p = good();
        change(p);
        return answer(p);
    }
    static priv_msg good(uint32_t value = 42)
    {
        priv_msg p;
        p.app = be32(value);
        p.seal = new_key;
        p.time_sec = static_cast<int32_t>(0u - static_cast<uint32_t>(clock_now));  // 10.0.0.200 is smaller
        return p;
    }
    int run(const bytes &reply, uint32_t checksum = 41)
    {
        s.serve(reply);
        return c.run(s, GIVEN | k4::K4_OPT_MUTUAL, req, checksum);
    }
};

}  // namespace

TEST_F(Mutual, ChecksumPlusOneIsAccepted)
{
    ASSERT_EQ(run(answer(good())), 0);
    EXPECT_EQ(std::memcmp(c.cred.session, new_key.data(), 8), 0);
    EXPECT_FALSE(all_zero(c.sched, sizeof c.sched));
    EXPECT_EQ(c.msg.app_length, 4u);
    EXPECT_EQ(c.msg.time_sec, clock_now);
    EXPECT_EQ(s.sent().size(), 80u);
}

// Overwrites a stretch of the stack below the caller's frame, where the
// frames of a call just returned from lay.
[[gnu::noinline]] void scribble_stack()
{
    volatile unsigned char junk[16384];
    for (auto &b : junk)
        b = 0xa5;
}

// msg.app_data is the caller's to read once the call is over: the proof the
// server sent, whatever the caller's stack has done since.
TEST_F(Mutual, TheProofStaysReadableAfterTheCall)
{
    ASSERT_EQ(run(answer(good())), 0);
    scribble_stack();
    ASSERT_NE(c.msg.app_data, nullptr);
    ASSERT_EQ(c.msg.app_length, 4u);
    EXPECT_EQ(bytes(c.msg.app_data, c.msg.app_data + 4), be32(42));
}

TEST_F(Mutual, AllBitsSetIsConfirmedByZero) { EXPECT_EQ(run(answer(good(0)), 0xffffffffu), 0); }

// The checksum itself: the reader has accepted the message (its trace is
// out) before the comparison fails.
TEST_F(Mutual, ChecksumItselfGives255AfterTheTrace)
{
    traces_on t;
    int rc = -1;
    std::string out = capture_stdout([&] { rc = run(answer(good(41))); });
    EXPECT_EQ(rc, 255);
    EXPECT_EQ(out, "\ndelta_t = 0");
}

// A message padded to exactly 1024 bytes: C = 1016 and two trailing bytes.
TEST_F(Mutual, ReplyOf1024BytesIsAccepted)
{
    priv_msg p = good();
    p.fill = 1016 - 17;
    p.trailing = 2;
    ASSERT_EQ(p.build().size(), 1024u);
    EXPECT_EQ(run(answer(p)), 0);
}

// One byte more than the buffer: refused on its length, and not one byte of
// the message is read, although it is whole and well formed.
TEST_F(Mutual, FullReplyOf1025BytesIsRefusedUnread)
{
    priv_msg p = good();
    p.fill = 1016 - 17;
    p.trailing = 3;
    bytes m = p.build();
    ASSERT_EQ(m.size(), 1025u);
    EXPECT_EQ(run(answer(p)), 255);
    EXPECT_EQ(s.unread(), m);
}

struct answer_case {
    const char *why;
    std::function<bytes()> make;
    int status;
    int stale_errno = 0;  // left in errno by earlier code before the call
};

void PrintTo(const answer_case &c, std::ostream *os) { *os << c.why; }

class MutualReply : public Mutual, public ::testing::WithParamInterface<answer_case> {};

TEST_P(MutualReply, Refused)
{
    s.serve(GetParam().make());
    errno = GetParam().stale_errno;
    EXPECT_EQ(c.run(s, GIVEN | k4::K4_OPT_MUTUAL, req), GetParam().status);
}

// The length of a 40-byte message and 10 bytes of it.
static bytes part_then_close()
{
    bytes b = be32(40);
    b.insert(b.end(), 10, 1);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MutualReply,
    ::testing::Values(
        answer_case{"length 1025", [] { return be32(1025); }, 255},
        answer_case{"length -1", [] { return be32(0xffffffffu); }, 255},
        answer_case{"length -2147483648", [] { return be32(0x80000000u); }, 255},
        answer_case{"the server closes at once", [] { return bytes{}; }, 255},
        answer_case{"the server closes at once, errno left set", [] { return bytes{}; }, 255, EIO},
        answer_case{"three bytes of the length, then close",
                    [] {
                        return bytes{0, 0, 0};
                    },
                    255},
        answer_case{"part of the message, then close", part_then_close, 255},
        answer_case{"part of the message, then close, errno left set", part_then_close, 255, EIO},
        answer_case{"length 0: an empty message", [] { return be32(0); }, 41},
        answer_case{"the checksum plus two", [] { return Mutual::answer(Mutual::good(43)); }, 255},
        answer_case{"another sender address",
                    [] { return Mutual::good_but([](priv_msg &p) {
                             p.addr = {192, 0, 2, 1};
                         }); }, 41},
        answer_case{"type 14", [] { return Mutual::good_but([](priv_msg &p) { p.type = 14; }); }, 40},
        answer_case{"301 seconds off", [] { return Mutual::good_but([](priv_msg &p) { p.time_sec -= 301; }); }, 37},
        answer_case{"version 3 is fine", [] { return Mutual::good_but([](priv_msg &p) { p.version = 3; }); }, 0},
        answer_case{"the other byte order is fine",
                    [] { return Mutual::good_but([](priv_msg &p) { p.order = 1 - k4::host_byte_order(); }); }, 0}));

TEST_F(Mutual, NoCredentialForTheServiceGives22)
{
    s.serve(answer(good()));
    EXPECT_EQ(c.run(s, GIVEN | k4::K4_OPT_MUTUAL, req, 41, "other"), 22);
    EXPECT_TRUE(s.sent().empty()) << "looked up before the framing goes out";
}

TEST(MutualKey, RefusedSessionKeyGives255AndIsWiped)
{
    for (const key8 &k : {even_key, weak_key}) {
        clock_guard clock;
        mem_area area{4096};
        record r;
        r.service = "quendel";
        r.instance = "server";
        r.realm = "R";
        std::memcpy(r.key, k.data(), 8);
        area.principal("joe", "").put_record(r);
        socket_pair s;
        s.serve(Mutual::answer(Mutual::good()));
        k4::KTEXT_ST req = request_of(60);
        call c;
        std::memset(c.sched, 0x5c, sizeof c.sched);
        EXPECT_EQ(c.run(s, GIVEN | k4::K4_OPT_MUTUAL, req), 255);
        EXPECT_TRUE(all_zero(c.cred.session, 8));
        EXPECT_TRUE(all_zero(c.sched, sizeof c.sched));
    }
}

// ---------------------------------------------------------- exact counts

TEST(NetRead, PeerThatSendsThreeAndClosesGivesThree)
{
    socket_pair s;
    s.serve({1, 2, 3});
    char buf[8];
    EXPECT_EQ(k4::krb_net_read(s.mine, buf, 8), 3);
    EXPECT_EQ(bytes(buf, buf + 3), (bytes{1, 2, 3}));
}

TEST(NetRead, FailureIsNegative)
{
    char buf[8];
    EXPECT_LT(k4::krb_net_read(-1, buf, 8), 0);
}

TEST(NetWrite, WritesAllOrFails)
{
    socket_pair s;
    char buf[100] = {7};
    EXPECT_EQ(k4::krb_net_write(s.mine, buf, 100), 100);
    EXPECT_EQ(s.sent().size(), 100u);
    ::close(s.peer);
    s.peer = -1;
    EXPECT_LT(k4::krb_net_write(s.mine, buf, 100), 0);
}

TEST(SendSvc, LengthThenName)
{
    socket_pair s;
    EXPECT_EQ(k4::krb_sendsvc(s.mine, "quendel"), 0);
    EXPECT_EQ(s.sent(), (bytes{0, 0, 0, 7, 'q', 'u', 'e', 'n', 'd', 'e', 'l'}));
    ::close(s.peer);
    s.peer = -1;
    EXPECT_LT(k4::krb_sendsvc(s.mine, "quendel"), 0);
}

// ------------------------------------------------ the server's side

namespace {

// joe@R's request for quendel.server@R, at the fixed clock, for any address.
bytes joes_request(const k4::service_key &key)
{
    k4::ap_ticket_fields t{};
    t.little = k4::host_byte_order();
    std::strcpy(t.pname, "joe");
    std::strcpy(t.prealm, "R");
    std::memcpy(t.session, new_key.data(), 8);
    t.life = 96;
    t.issue = static_cast<uint32_t>(clock_now);
    std::strcpy(t.service, "quendel");
    std::strcpy(t.sinstance, "server");
    auto req = k4test::seal_request(t, k4test::authent_of(t, 41), key.key, key.kvno, "R");
    if (req == nullptr)
        std::abort();
    return bytes(req->dat, req->dat + req->length);
}

// The client's framing: tag, version text, the announced length, the request.
bytes framing(const bytes &request, uint32_t announced, const char *tag = "AUTHV0.1")
{
    writer w(0);
    return w.raw(bytes(tag, tag + 8)).raw(bytes{'V', 'E', 'R', 'S', 'I', 'O', 'N', '9'}).u32(announced).raw(request).b;
}

// krb_recvauth on the server's end of a pair whose client has written its
// bytes: the result and everything the server sent back.
struct served {
    k4::service_key key = quendel_key("R");
    k4::KTEXT_ST ticket{};
    k4::AUTH_DAT ad{};
    k4::des_key_schedule sched{};
    char version[k4::K4_VERSION_LEN + 1] = {};
    int err = -1;
    int run(socket_pair &s, int32_t options)
    {
        k4::krb_set_replay_cache(nullptr, nullptr);
        errno = 77;
        int rc = k4::krb_recvauth(options, s.mine, &ticket, &key, &client, &server, &ad, sched, version);
        err = errno;
        return rc;
    }
};

struct recvauth_case {
    std::string why;
    bytes sent;
    int32_t options;
    int status;
    bool answered;  // the proof went back
};

void PrintTo(const recvauth_case &c, std::ostream *os) { *os << c.why; }

std::vector<recvauth_case> recvauth_cases()
{
    clock_guard clock;
    const bytes req = joes_request(quendel_key("R"));
    const uint32_t n = static_cast<uint32_t>(req.size());
    const bytes whole = framing(req, n);
    bytes bad_version(k4::MAX_KTXT_LEN, 0);
    bad_version[0] = 3;
    std::vector<recvauth_case> cases = {
        {"mutual: the proof goes back", whole, k4::K4_OPT_MUTUAL, 0, true},
        {"without the mutual option nothing is sent", whole, 0, 0, false},
        {"other option bits are ignored", whole, ~k4::K4_OPT_MUTUAL, 0, false},
        {"nothing at all", {}, k4::K4_OPT_MUTUAL, 255, false},
        {"closed inside the head", bytes(whole.begin(), whole.begin() + 19), k4::K4_OPT_MUTUAL, 255, false},
        {"announcing 0 bytes", framing({}, 0), k4::K4_OPT_MUTUAL, 255, false},
        {"closed before the announced request arrived", framing(req, n + 1), k4::K4_OPT_MUTUAL, 255, false},
        {"announcing 1251 bytes", framing(bad_version, 1251), k4::K4_OPT_MUTUAL, 255, false},
        // Taken, and handed to the request's checks, which refuse it on its version.
        {"a request of exactly 1250 bytes", framing(bad_version, 1250), k4::K4_OPT_MUTUAL, k4::RD_AP_VERSION, false},
    };
    for (int i = 0; i < 8; i++) {
        char tag[] = "AUTHV0.1";
        tag[i]++;
        cases.push_back({"tag byte " + std::to_string(i + 1) + " changed: " + tag, framing(req, n, tag),
                         k4::K4_OPT_MUTUAL, 255, false});
    }
    return cases;
}

class Recvauth : public ::testing::TestWithParam<recvauth_case> {
protected:
    clock_guard clock;
};

}  // namespace

TEST_P(Recvauth, FramingRequestAndProof)
{
    const recvauth_case &c = GetParam();
    socket_pair s;
    s.serve(c.sent);
    served v;
    EXPECT_EQ(v.run(s, c.options), c.status);
    ::shutdown(s.mine, SHUT_WR);
    bytes back = s.sent();
    if (c.answered) {
        ASSERT_GT(back.size(), 4u);
        EXPECT_EQ(bytes(back.begin(), back.begin() + 4), be32(static_cast<uint32_t>(back.size() - 4)));
    } else {
        EXPECT_EQ(back, bytes{}) << "nothing sent";
    }
    if (c.status == 0 || c.status == k4::RD_AP_VERSION) {
        EXPECT_EQ(bytes(v.ticket.dat, v.ticket.dat + v.ticket.length), bytes(c.sent.begin() + 20, c.sent.end()));
        EXPECT_STREQ(v.version, "VERSION9");
    }
    if (c.status == 0) {
        EXPECT_STREQ(v.ad.pname, "joe");
        EXPECT_EQ(v.ad.checksum, 41u);
    }
    if (c.status == 255) {
        EXPECT_EQ(v.err, 0) << "the client closed, or sent what is no framing";
    }
}

// The case's words as a test name: each word capitalised, anything but
// letters and digits dropped.
std::string case_name(const ::testing::TestParamInfo<recvauth_case> &i)
{
    std::string name;
    bool word_start = true;
    for (char ch : i.param.why) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
            word_start = ch == ' ';
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        word_start = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Recvauth, ::testing::ValuesIn(recvauth_cases()), case_name);

// The client has gone when the proof is sent: the write's failure is the
// result, and the session key, which the caller will not wipe after a
// failure, is wiped already, with its schedule.
TEST(RecvauthProof, UnsentProofLeavesNoKey)
{
    clock_guard clock;
    socket_pair s;
    k4::service_key key = quendel_key("R");
    bytes req = joes_request(key);
    s.serve(framing(req, static_cast<uint32_t>(req.size())));
    ::close(s.peer);
    s.peer = -1;
    served v;
    EXPECT_LT(v.run(s, k4::K4_OPT_MUTUAL), 0);
    EXPECT_TRUE(all_zero(v.ad.session, sizeof v.ad.session));
    EXPECT_TRUE(all_zero(v.sched, sizeof v.sched));
    EXPECT_FALSE(holds(&v, sizeof v, new_key));
}

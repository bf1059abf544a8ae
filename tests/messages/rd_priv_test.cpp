// The private message reader on hand-made messages: versions, types and byte
// orders, both length checks at their exact limits (and far past them, where
// a sum could wrap), the sender's address, the direction rule, the clock
// window and the trace.
#include <gtest/gtest.h>

#include "messages/fixture.h"

using namespace msgs;

namespace {

// The server 10.0.0.200 and the client 10.0.0.5: the server's address reads
// as a negative number, so its time goes out negated.
const k4::sockaddr_in server = address(10, 0, 0, 200);
const k4::sockaddr_in client = address(10, 0, 0, 5);

int32_t negated(int32_t t) { return static_cast<int32_t>(0u - static_cast<uint32_t>(t)); }

struct reader {
    k4::des_key_schedule ks;
    k4::MSG_DAT m{};
    bytes in;
    reader()
    {
        if (k4::des_key_sched(svc_key.data(), ks) != 0)
            std::abort();
    }
    int32_t read(const priv_msg &p, int64_t length_delta = 0, const k4::sockaddr_in &from = server,
                 const k4::sockaddr_in &to = client)
    {
        in = p.build();
        in.resize(in.size() + 8, 0);  // room past the message, never counted
        uint32_t n = static_cast<uint32_t>(static_cast<int64_t>(in.size()) - 8 + length_delta);
        return k4::krb_rd_priv(in.data(), n, ks, svc_key.data(), &from, &to, &m);
    }
};

// A message from the server in this host's order, its time as it must be sent.
priv_msg from_server(int32_t t = clock_now)
{
    priv_msg p;
    p.time_sec = negated(t);
    return p;
}

class RdPriv : public ::testing::Test {
protected:
    clock_guard clock;
    reader r;
};

}  // namespace

TEST_F(RdPriv, AcceptsAndDescribesTheData)
{
    priv_msg p = from_server();
    p.app = {0, 0, 0, 43, 9, 9};
    ASSERT_EQ(r.read(p), 0);
    EXPECT_EQ(r.m.app_data, r.in.data() + 10);
    EXPECT_EQ(r.m.app_length, 6u);
    EXPECT_EQ(bytes(r.m.app_data, r.m.app_data + 6), p.app);
    EXPECT_EQ(r.m.time_5ms, 7);
    EXPECT_EQ(r.m.time_sec, clock_now) << "the direction sign removed";
    EXPECT_EQ(k4::private_msg_ver, 4);
}

struct header_case {
    int version, type, order;  // order: 0 this host's, 1 the other
    int32_t status;
};

class Header : public RdPriv, public ::testing::WithParamInterface<header_case> {};

TEST_P(Header, VersionAndType)
{
    const header_case &c = GetParam();
    priv_msg p = from_server();
    p.version = c.version;
    p.type = c.type;
    p.order = c.order ? 1 - k4::host_byte_order() : k4::host_byte_order();
    k4::private_msg_ver = 4;
    EXPECT_EQ(r.read(p), c.status);
    if (c.status == 0) {
        EXPECT_EQ(k4::private_msg_ver, c.version);
        EXPECT_EQ(r.m.time_sec, clock_now);
        EXPECT_EQ(r.m.app_length, 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Header,
                         ::testing::Values(header_case{4, 12, 0, 0}, header_case{4, 12, 1, 0}, header_case{3, 12, 0, 0},
                                           header_case{3, 12, 1, 0}, header_case{5, 12, 0, 39},
                                           header_case{2, 12, 0, 39}, header_case{0, 12, 0, 39},
                                           header_case{4, 14, 0, 40}, header_case{4, 10, 0, 40},
                                           header_case{4, 0, 0, 40}));

// The type byte's own bit says which order: on a host whose flag is 1, type
// byte 12 means "swap" and 13 does not; the bytes are the same number either way.
TEST_F(RdPriv, TypeByteBitDecidesTheSwap)
{
    for (int order : {0, 1}) {
        priv_msg p = from_server();
        p.order = order;
        ASSERT_EQ(r.read(p), 0) << order;
        EXPECT_EQ(r.in[1], 12 | order);
        EXPECT_EQ(r.m.app_length, 4u);
    }
}

// L = 3 makes C = 4 + 3 + 9 = 16: a message of exactly 6 + C = 22 bytes,
// the fields after the data ending on the message's last byte. With two
// bytes of data the fields take 15 bytes, so C = 15 and a message of 21
// bytes agree with L.
struct priv_length_case {
    const char *why;
    int64_t c_delta, l_delta, length_delta;
    int32_t status;
    std::size_t app_bytes = 3;
};

void PrintTo(const priv_length_case &c, std::ostream *os) { *os << c.why; }

class Lengths : public RdPriv, public ::testing::WithParamInterface<priv_length_case> {};

TEST_P(Lengths, BothChecksAtTheirLimits)
{
    const priv_length_case &c = GetParam();
    priv_msg p = from_server();
    p.app = {0, 0, 44};
    p.app.resize(c.app_bytes);
    p.c_delta = c.c_delta;
    p.l_delta = c.l_delta;
    ASSERT_EQ(p.build().size(), 22u);
    EXPECT_EQ(r.read(p, c.length_delta), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lengths,
    ::testing::Values(priv_length_case{"exactly 6 + C, L = C - 13", 0, 0, 0, 0},
                      priv_length_case{"one byte short of 6 + C", 0, 0, -1, 41},
                      priv_length_case{"L one larger", 0, 1, 0, 41},
                      priv_length_case{"C not a multiple of 8, message of exactly 6 + C", -1, 0, -1, 41},
                      // Only the block count refuses it: deciphering would read past the message.
                      priv_length_case{"C one short of a multiple of 8, L agreeing with it", -1, 0, -1, 41, 2},
                      priv_length_case{"C one block larger than the message", 8, 0, 0, 41},
                      priv_length_case{"C as large as it goes", 0xffffffffLL - 16, 0, 0, 41},
                      priv_length_case{"C rounding up past 32 bits", 0xfffffff9LL - 16, 0, 0, 41},
                      priv_length_case{"L as large as it goes", 0, 0xffffffffLL - 3, 0, 41},
                      priv_length_case{"L that would wrap the field sums", 0, 0xfffffff0LL - 3, 0, 41},
                      priv_length_case{"trailing bytes past the enciphered part are allowed", 0, 0, 5, 0}));

// One block of C in a 14-byte message: the first check passes and the
// second must refuse, although in_length - 19 would wrap around.
TEST_F(RdPriv, MessageShorterThan19IsRefused)
{
    priv_msg p = from_server();
    p.app = {};
    p.c_delta = -8;
    EXPECT_EQ(r.read(p, -8), 41);
}

TEST_F(RdPriv, ShortMessagesAreRefused)
{
    bytes b = {4, 12, 0, 0, 0};
    k4::MSG_DAT m{};
    for (uint32_t n = 0; n < 6; n++)
        EXPECT_EQ(k4::krb_rd_priv(b.data(), n, r.ks, svc_key.data(), &server, &client, &m), 41) << n;
}

// The sender is 10.0.0.200: an address on either side of it, by its bytes
// and by its number, is another sender.
TEST_F(RdPriv, AnotherSenderAddressIsRefused)
{
    const struct {
        const char *why;
        std::array<unsigned char, 4> addr;
    } cases[] = {
        {"last byte one above", {10, 0, 0, 201}},
        {"last byte one below", {10, 0, 0, 199}},
        {"first byte one above", {11, 0, 0, 200}},
        {"first byte one below", {9, 0, 0, 200}},
        {"the same bytes the other way round", {200, 0, 0, 10}},
        {"no address", {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        priv_msg p = from_server();
        p.addr = c.addr;
        EXPECT_EQ(r.read(p), 41) << c.why;
    }
}

TEST_F(RdPriv, AnotherKeyIsRefused)
{
    priv_msg p = from_server();
    p.seal = other_key;
    EXPECT_NE(r.read(p), 0);
}

struct direction_case {
    const char *why;
    k4::sockaddr_in from, to;
    bool negated;
};

void PrintTo(const direction_case &c, std::ostream *os) { *os << c.why; }

class Direction : public RdPriv, public ::testing::WithParamInterface<direction_case> {};

TEST_P(Direction, SmallerSenderNegatesItsTime)
{
    const direction_case &c = GetParam();
    priv_msg p;
    std::memcpy(p.addr.data(), &c.from.sin_addr.s_addr, 4);
    p.time_sec = c.negated ? negated(clock_now) : clock_now;
    ASSERT_EQ(r.read(p, 0, c.from, c.to), 0);
    EXPECT_EQ(r.m.time_sec, clock_now);
    // Sent with the other sign, the time is far off.
    p.time_sec = c.negated ? clock_now : negated(clock_now);
    EXPECT_EQ(r.read(p, 0, c.from, c.to), 37);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Direction,
    ::testing::Values(
        direction_case{"10.0.0.200 reads as negative: smaller than 10.0.0.5", address(10, 0, 0, 200),
                       address(10, 0, 0, 5), true},
        direction_case{"10.0.0.5 against 10.0.0.200", address(10, 0, 0, 5), address(10, 0, 0, 200), false},
        direction_case{"10.0.0.5 against 10.0.0.6", address(10, 0, 0, 5), address(10, 0, 0, 6), true},
        direction_case{"10.0.0.6 against 10.0.0.5", address(10, 0, 0, 6), address(10, 0, 0, 5), false},
        direction_case{"the first byte counts least", address(11, 0, 0, 5), address(10, 0, 0, 6), true},
        direction_case{"one address, smaller port", address(127, 0, 0, 1, 1, 0), address(127, 0, 0, 1, 0, 1), true},
        direction_case{"one address, larger port", address(127, 0, 0, 1, 0, 1), address(127, 0, 0, 1, 1, 0), false},
        direction_case{"one address, one port", address(127, 0, 0, 1, 7, 7), address(127, 0, 0, 1, 7, 7), false}));

struct time_case {
    int32_t offset;
    int32_t status;
};

class Window : public RdPriv, public ::testing::WithParamInterface<time_case> {};

TEST_P(Window, ThreeHundredSeconds)
{
    const time_case &c = GetParam();
    EXPECT_EQ(r.read(from_server(clock_now + c.offset)), c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Window,
                         ::testing::Values(time_case{0, 0}, time_case{300, 0}, time_case{-300, 0}, time_case{301, 37},
                                           time_case{-301, 37}, time_case{65536, 37}, time_case{-clock_now, 37}));

TEST_F(RdPriv, TraceShowsDeltaWithoutLineEnd)
{
    traces_on t;
    int32_t rc = -1;
    std::string out = capture_stdout([&] { rc = r.read(from_server(clock_now - 17)); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "\ndelta_t = 17");
    out = capture_stdout([&] { rc = r.read(from_server(clock_now - 301)); });
    EXPECT_EQ(rc, 37);
    EXPECT_EQ(out, "") << "nothing on a refusal";
}

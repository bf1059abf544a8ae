// No session key outlives the call that used it: after krb_mk_req, get_ad_tkt
// and krb_sendauth return, successful or not, the library's static storage
// (the whole .data and .bss of this program, every module's working records
// included) holds neither a session key of the run nor any round key of its
// schedule, and the records that must be zero between calls are. The calls
// run in this process against a real k4kdc and quendeld on loopback.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kerberos/getadtkt.h"
#include "kerberos/krb.h"
#include "kerberos/mk_req.h"
#include "support/harness.h"

// The bounds of the program's initialised and zero-filled static data, as the
// linker and the C start-up files define them.
extern "C" char __data_start[];
extern "C" char _end[];

namespace k4 {
extern char k_char[64];
}

namespace {

constexpr const char *realm = "WIPE.REALM";
constexpr const char *server_name = "SERVER.WIPE.LOCAL";

using bytes = std::vector<unsigned char>;

// A schedule on the heap, outside the storage that is searched.
struct heap_schedule {
    k4::des_key_schedule ks;
};

// Where `pattern` occurs in static storage: offsets from __data_start. The
// scan reads the padding between globals too, so the sanitizer must not
// instrument it.
__attribute__((no_sanitize("address"))) std::vector<std::size_t> find_in_static_storage(const bytes &pattern)
{
    std::vector<std::size_t> hits;
    const volatile unsigned char *lo = reinterpret_cast<const unsigned char *>(__data_start);
    const volatile unsigned char *hi = reinterpret_cast<const unsigned char *>(_end);
    std::size_t n = pattern.size();
    for (const volatile unsigned char *p = lo; p + n <= hi; ++p) {
        std::size_t i = 0;
        while (i < n && p[i] == pattern[i])
            ++i;
        if (i == n)
            hits.push_back(static_cast<std::size_t>(p - lo));
    }
    return hits;
}

// The key as des_key_sched spreads it: one byte 0 or 1 per bit, bit 0 of
// byte 0 first.
bytes spread_bits(const k4::des_cblock key)
{
    bytes out(64);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            out[static_cast<std::size_t>(8 * i + j)] = (key[i] >> j) & 1;
    return out;
}

struct session_key {
    const char *what;
    k4::des_cblock key;
};

// Fails the test for every trace of these keys in static storage: the keys
// themselves and every non-zero round key of their schedules. (Their bits,
// spread one a byte, are the business of the NoKeyBits cases at the end.)
void expect_no_trace_of(const std::vector<session_key> &keys)
{
    for (const auto &k : keys) {
        EXPECT_EQ(find_in_static_storage(bytes(k.key, k.key + 8)), std::vector<std::size_t>{})
            << k.what << ": the key itself";
    }
    // The schedules are made here, after every scan above; the spread bits
    // that making them leaves behind in k_char are this test's own.
    for (const auto &k : keys) {
        auto sched = std::make_unique<heap_schedule>();
        ASSERT_EQ(k4::des_key_sched(k.key, sched->ks), 0) << k.what;
        std::memset(k4::k_char, 0, sizeof k4::k_char);
        for (int r = 0; r < 16; r++) {
            bytes slot(sched->ks[r]._, sched->ks[r]._ + 8);
            if (slot == bytes(8, 0))
                continue;
            EXPECT_EQ(find_in_static_storage(slot), std::vector<std::size_t>{})
                << k.what << ": round key " << r + 1;
        }
    }
}

template <typename T>
bool all_zero(const T &storage)
{
    const auto *p = reinterpret_cast<const unsigned char *>(&storage);
    for (std::size_t i = 0; i < sizeof storage; i++)
        if (p[i] != 0)
            return false;
    return true;
}

// The module records that the contracts say are all zero between calls.
void expect_scratch_clear()
{
    EXPECT_TRUE(all_zero(k4::mk_req_req_st())) << "krb_mk_req's authenticator scratch";
    EXPECT_TRUE(all_zero(k4::mk_req_key_s())) << "krb_mk_req's key schedule";
    EXPECT_TRUE(all_zero(k4::getadtkt_cip_st())) << "get_ad_tkt's deciphered part";
}

// A key left in static storage on purpose is found, wherever the linker put
// the buffer, and no longer once wiped: the scan covers .data and .bss.
unsigned char planted_bss[8];
unsigned char planted_data[8] = {1};

TEST(StaticStorageScan, FindsAPlantedKey)
{
    const bytes key = {0x3d, 0x91, 0x7c, 0xe5, 0x0b, 0xa2, 0x46, 0xf8};
    for (unsigned char *planted : {planted_bss, planted_data}) {
        std::memcpy(planted, key.data(), 8);
        auto hits = find_in_static_storage(key);
        EXPECT_EQ(hits.size(), 1u);
        std::memset(planted, 0, 8);
        EXPECT_TRUE(find_in_static_storage(key).empty());
    }
}

class LeftoverKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        site_.add_realm(realm);
        site_.add_user("wipe", "", realm, "wipe-password");
        server_ = &site_.add_server(server_name, realm);
        ASSERT_TRUE(site_.start_kdcs());
        area_ = std::make_unique<k4test::ticket_area>(site_.env());
        ASSERT_NE(area_->key(), 0u);
        auto login = area_->login(std::string("wipe@") + realm, "wipe-password");
        ASSERT_EQ(login.status, 0) << login.err;
        for (const auto &[name, value] : site_.env(*area_))
            ::setenv(name.c_str(), value.c_str(), 1);
        ASSERT_EQ(k4::krb_get_cred("krbtgt", realm, realm, cred_.get()), 0);
        std::memcpy(tgt_key_, cred_->session, sizeof tgt_key_);
        k4::krb_udp_port = 0;  // this site's port, also when cases share a process
    }

    // Restarts the realm's KDC with a misbehaviour switch, on the same port.
    void restart_kdc(const std::vector<std::string> &args)
    {
        auto &kdc = site_.kdcs().front();
        kdc.process->stop();
        ASSERT_TRUE(site_.start_kdc(kdc, args));
    }

    // The ticket-granting session key, and the service's when the area holds
    // its ticket now.
    std::vector<session_key> keys_of_the_run()
    {
        std::vector<session_key> keys{{"ticket-granting session key", {}}};
        std::memcpy(keys[0].key, tgt_key_, 8);
        if (k4::krb_get_cred("quendel", "server", realm, cred_.get()) == 0) {
            keys.push_back({"service session key", {}});
            std::memcpy(keys[1].key, cred_->session, 8);
        }
        return keys;
    }

    // After a call: the scratch records clear, and no trace of the session
    // keys, `expected` of them (the service's too once the area holds it).
    void expect_nothing_left(std::size_t expected)
    {
        expect_scratch_clear();
        auto keys = keys_of_the_run();
        EXPECT_EQ(keys.size(), expected);
        expect_no_trace_of(keys);
    }

    // krb_sendauth as the client calls it, over a fresh connection to the
    // server; its caller-owned results land on the heap.
    int sendauth()
    {
        int fd = k4::socket(k4::K4_AF_INET, k4::K4_SOCK_STREAM, 0);
        EXPECT_GE(fd, 0);
        k4::sockaddr_in faddr{};
        faddr.sin_family = k4::K4_AF_INET;
        faddr.sin_port = k4::htons(server_->process->port());
        k4::hostent *hp = k4::gethostbyname(server_->address.c_str());
        EXPECT_NE(hp, nullptr);
        std::memcpy(&faddr.sin_addr, hp->h_addr_list[0], 4);
        EXPECT_EQ(k4::connect(fd, &faddr, 16), 0);
        k4::sockaddr_in laddr{};
        int namelen = 16;
        EXPECT_EQ(k4::getsockname(fd, &laddr, &namelen), 0);
        std::string inst = server_name;
        auto ticket = std::make_unique<k4::KTEXT_ST>();
        auto msg = std::make_unique<k4::MSG_DAT>();
        auto sched = std::make_unique<heap_schedule>();
        int status = k4::krb_sendauth(k4::K4_OPT_MUTUAL, fd, ticket.get(), "quendel", inst.data(), nullptr, 42,
                                      msg.get(), cred_.get(), sched->ks, &laddr, &faddr, "VERSION9");
        k4::soclose(fd);
        return status;
    }

    k4test::site site_;
    k4test::server_host *server_ = nullptr;
    std::unique_ptr<k4test::ticket_area> area_;
    std::unique_ptr<k4::CREDENTIALS> cred_ = std::make_unique<k4::CREDENTIALS>();
    k4::des_cblock tgt_key_{};
};

TEST_F(LeftoverKeys, MkReqThroughTheKdc)
{
    auto req = std::make_unique<k4::KTEXT_ST>();
    ASSERT_EQ(k4::krb_mk_req(req.get(), "quendel", "server", realm, 7), 0);
    expect_nothing_left(2);
}

TEST_F(LeftoverKeys, MkReqWithACachedTicket)
{
    auto req = std::make_unique<k4::KTEXT_ST>();
    ASSERT_EQ(k4::krb_mk_req(req.get(), "quendel", "server", realm, 7), 0);
    site_.stop_all();  // the second request must not need the KDC
    ASSERT_EQ(k4::krb_mk_req(req.get(), "quendel", "server", realm, 8), 0);
    expect_nothing_left(2);
}

TEST_F(LeftoverKeys, GetAdTktSucceeds)
{
    ASSERT_EQ(k4::get_ad_tkt("quendel", "server", realm, 96), 0);
    expect_nothing_left(2);
}

// Each failure comes after the ticket-granting session key has served:
// the request was enciphered with it, or the reply deciphered with it.
struct kdc_failure {
    const char *name;
    std::vector<std::string> kdc_switches;
    const char *service;
    int status;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const kdc_failure &c, std::ostream *os)
{
    *os << c.name;
}

class LeftoverKeysKdcFailure : public LeftoverKeys, public ::testing::WithParamInterface<kdc_failure> {};

TEST_P(LeftoverKeysKdcFailure, GetAdTktFails)
{
    const kdc_failure &f = GetParam();
    if (!f.kdc_switches.empty())
        restart_kdc(f.kdc_switches);
    EXPECT_EQ(k4::get_ad_tkt(f.service, "server", realm, 96), f.status);
    expect_nothing_left(1);
}

TEST_P(LeftoverKeysKdcFailure, MkReqFails)
{
    const kdc_failure &f = GetParam();
    if (!f.kdc_switches.empty())
        restart_kdc(f.kdc_switches);
    auto req = std::make_unique<k4::KTEXT_ST>();
    EXPECT_NE(k4::krb_mk_req(req.get(), f.service, "server", realm, 7), 0);
    expect_nothing_left(1);
}

const kdc_failure kdc_failures[] = {
    {"UnknownService", {}, "nosuch", 8},          // the KDC refuses the request
    {"ReplySealedWithAnotherKey", {"--wrong-key"}, "quendel", 70},  // deciphers to nonsense
};

INSTANTIATE_TEST_SUITE_P(, LeftoverKeysKdcFailure, ::testing::ValuesIn(kdc_failures),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(LeftoverKeys, SendauthSucceeds)
{
    ASSERT_TRUE(site_.start_server(*server_));
    EXPECT_EQ(sendauth(), 0);
    expect_nothing_left(2);
}

// The mutual answer is deciphered with the session key, then refused.
TEST_F(LeftoverKeys, SendauthFailsAfterTheMutualAnswer)
{
    ASSERT_TRUE(site_.start_server(*server_, {"--wrong-checksum"}));
    EXPECT_EQ(sendauth(), k4::KFAILURE);
    expect_nothing_left(2);
}

// The key schedule spreads each key into k_char, one byte a bit, while it
// builds the round keys: none of a run's session keys may be found spread
// that way in the library's storage after the calls below.
void expect_no_key_bits(const std::vector<session_key> &keys)
{
    for (const auto &k : keys)
        EXPECT_EQ(find_in_static_storage(spread_bits(k.key)), std::vector<std::size_t>{})
            << k.what << ": the key's bits, spread one a byte";
}

TEST_F(LeftoverKeys, NoKeyBitsAfterGetAdTkt)
{
    ASSERT_EQ(k4::get_ad_tkt("quendel", "server", realm, 96), 0);
    expect_no_key_bits(keys_of_the_run());
}

TEST_F(LeftoverKeys, NoKeyBitsAfterMkReq)
{
    auto req = std::make_unique<k4::KTEXT_ST>();
    ASSERT_EQ(k4::krb_mk_req(req.get(), "quendel", "server", realm, 7), 0);
    expect_no_key_bits(keys_of_the_run());
}

TEST_F(LeftoverKeys, NoKeyBitsAfterSendauth)
{
    ASSERT_TRUE(site_.start_server(*server_));
    EXPECT_EQ(sendauth(), 0);
    expect_no_key_bits(keys_of_the_run());
}

}  // namespace

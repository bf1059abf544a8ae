// No session key outlives the call that used it: after krb_mk_req, get_ad_tkt
// and krb_sendauth return, successful or not, the library's static storage
// (the whole .data and .bss of this program, every module's working records
// included) holds neither a session key of the run nor any round key of its
// schedule, and the records that must be zero between calls are; nor does
// the stack the calls ran on (a thread stack the test owns, searched after
// the thread has ended). The calls run in this process against a real k4kdc
// and quendeld on loopback. The server's calls (read_service_key,
// krb_rd_req, krb_mk_priv, krb_recvauth) are held to the same, for the
// service's key as well, on requests krb_mk_req made through the KDC and on
// variants of them sealed here.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kerberos/getadtkt.h"
#include "kerberos/krb.h"
#include "kerberos/mk_req.h"
#include "kerberos/server.h"
#include "support/harness.h"
#include "support/requests.h"
#include "whole_runs/key_traces.h"

#include <sys/socket.h>
#include <unistd.h>

// The bounds of the program's initialised and zero-filled static data, as the
// linker and the C start-up files define them.
extern "C" char __data_start[];
extern "C" char _end[];

#if defined(K4_SANITIZED)
// With fake stacks (the sanitizer's use-after-return detection) every local
// would live outside the thread's stack and the stack scan would find
// nothing, whatever the library left there. This program turns them off;
// the other test programs keep them.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "detect_stack_use_after_return=0";
}
#endif

namespace {

constexpr const char *realm = "WIPE.REALM";
constexpr const char *server_name = "SERVER.WIPE.LOCAL";

using key_traces::bytes;
using key_traces::find_in;
using key_traces::spread_bits;

// A schedule on the heap, outside the storage that is searched.
struct heap_schedule {
    k4::des_key_schedule ks;
};

std::vector<std::size_t> find_in_static_storage(const bytes &pattern)
{
    return find_in(reinterpret_cast<const unsigned char *>(__data_start), reinterpret_cast<const unsigned char *>(_end),
                   pattern);
}

struct session_key {
    const char *what;
    k4::des_cblock key;
};

using scan = std::function<std::vector<std::size_t>(const bytes &)>;

// Fails the test for every trace of these keys that `find` finds: the keys
// themselves and every non-zero round key of their schedules. (Their bits,
// spread one a byte, are the business of the NoKeyBits cases at the end.)
void expect_no_trace_of(const std::vector<session_key> &keys, const scan &find = find_in_static_storage)
{
    for (const auto &k : keys) {
        EXPECT_EQ(find(bytes(k.key, k.key + 8)), std::vector<std::size_t>{}) << k.what << ": the key itself";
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
            EXPECT_EQ(find(slot), std::vector<std::size_t>{}) << k.what << ": round key " << r + 1;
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

// ------------------------------------------------------------ the stack

using call = std::function<int()>;
using runner = std::function<int(const call &)>;

int run_here(const call &c) { return c(); }

// A thread stack that the test owns: the calls run on it in a thread of
// their own, and once that thread has ended, whatever their frames left
// behind is still there to be searched.
class owned_stack {
public:
    // Room for sanitizer-sized frames too.
    static constexpr std::size_t size = std::size_t{8} << 20;

    owned_stack()
    {
        void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
    }
    ~owned_stack()
    {
        if (base_ != nullptr)
            ::munmap(base_, size);
    }
    owned_stack(const owned_stack &) = delete;
    owned_stack &operator=(const owned_stack &) = delete;

    // Runs `c` on a thread whose stack is this memory and waits for it; the
    // call's result, or -1000 when no such thread could be started.
    int run(const call &c)
    {
        job j{&c, -1000};
        pthread_attr_t attr;
        if (base_ == nullptr || ::pthread_attr_init(&attr) != 0)
            return j.status;
        pthread_t t;
        bool started =
            ::pthread_attr_setstack(&attr, base_, size) == 0 && ::pthread_create(&t, &attr, thread_main, &j) == 0;
        ::pthread_attr_destroy(&attr);
        if (started)
            ::pthread_join(t, nullptr);
        return j.status;
    }
    runner as_runner()
    {
        return [this](const call &c) { return run(c); };
    }

    // Where `pattern` lies in the whole stack memory: offsets from its base.
    std::vector<std::size_t> find(const bytes &pattern) const { return find_in(base_, base_ + size, pattern); }

private:
    struct job {
        const call *c;
        int status;
    };

    // The call runs below this frame's array: the thread's exit works at the
    // top of the stack, and must not write over what the call left lower down.
    [[gnu::noinline]] static void run_deep(job *j)
    {
        volatile unsigned char depth[64 * 1024];
        depth[0] = 0;
        j->status = (*j->c)();
        depth[sizeof depth - 1] = 0;
    }
    static void *thread_main(void *arg)
    {
        run_deep(static_cast<job *>(arg));
        return nullptr;
    }

    unsigned char *base_ = nullptr;
};

// A call that leaves a key in its frame, to show that the scan sees such a
// frame after the thread has ended.
[[gnu::noinline]] int leave_a_key_behind(const bytes &key)
{
    volatile unsigned char local[8];
    for (std::size_t i = 0; i < 8; i++)
        local[i] = key[i];
    return local[0] == key[0] ? 0 : 1;
}

TEST(StackScan, FindsAKeyLeftInAFrame)
{
    const bytes key = {0x5e, 0x17, 0xa4, 0xc2, 0x39, 0x8b, 0xd0, 0x6f};
    owned_stack stack;
    ASSERT_EQ(stack.run([&] { return leave_a_key_behind(key); }), 0);
    EXPECT_EQ(stack.find(key).size(), 1u) << "a key left in a frame must be found";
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
    // server; its caller-owned results land on the heap. The call itself
    // runs through `run` (on this thread when none is given).
    int sendauth(const runner &run = run_here)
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
        int status = run([&] {
            return k4::krb_sendauth(k4::K4_OPT_MUTUAL, fd, ticket.get(), "quendel", inst.data(), nullptr, 42, msg.get(),
                                    cred_.get(), sched->ks, &laddr, &faddr, "VERSION9");
        });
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
void PrintTo(const kdc_failure &c, std::ostream *os) { *os << c.name; }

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
    {"UnknownService", {}, "nosuch", 8},                            // the KDC refuses the request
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

// The same calls on a thread stack the test owns: once the thread has
// ended, the frames they left below it hold no session key and no round key
// either, whether the call succeeded or failed after the key had served.
enum class library_call { mk_req, mk_req_cached, get_ad_tkt, sendauth };

struct stack_case {
    const char *name;
    library_call which;
    std::vector<std::string> kdc_switches;
    std::vector<std::string> server_switches;
    int status;
    std::size_t keys;  // session keys of the run afterwards
};

void PrintTo(const stack_case &c, std::ostream *os) { *os << c.name; }

class LeftoverKeysOnTheStack : public LeftoverKeys, public ::testing::WithParamInterface<stack_case> {};

TEST_P(LeftoverKeysOnTheStack, NoTraceAfterTheThreadEnds)
{
    const stack_case &c = GetParam();
    if (!c.kdc_switches.empty())
        restart_kdc(c.kdc_switches);
    if (c.which == library_call::sendauth) {
        ASSERT_TRUE(site_.start_server(*server_, c.server_switches));
    }
    auto stack = std::make_unique<owned_stack>();
    auto req = std::make_unique<k4::KTEXT_ST>();
    int status = -1;
    switch (c.which) {
    case library_call::mk_req_cached:
        ASSERT_EQ(k4::krb_mk_req(req.get(), "quendel", "server", realm, 7), 0);
        site_.stop_all();  // the request on the stack must not need the KDC
        [[fallthrough]];
    case library_call::mk_req:
        status = stack->run([&] { return k4::krb_mk_req(req.get(), "quendel", "server", realm, 8); });
        break;
    case library_call::get_ad_tkt:
        status = stack->run([] { return k4::get_ad_tkt("quendel", "server", realm, 96); });
        break;
    case library_call::sendauth:
        status = sendauth(stack->as_runner());
        break;
    }
    EXPECT_EQ(status, c.status);
    auto keys = keys_of_the_run();
    EXPECT_EQ(keys.size(), c.keys);
    expect_no_trace_of(keys, [&](const bytes &pattern) { return stack->find(pattern); });
}

const stack_case stack_cases[] = {
    {"MkReqThroughTheKdc", library_call::mk_req, {}, {}, 0, 2},
    {"MkReqWithACachedTicket", library_call::mk_req_cached, {}, {}, 0, 2},
    {"GetAdTkt", library_call::get_ad_tkt, {}, {}, 0, 2},
    {"GetAdTktReplySealedWithAnotherKey", library_call::get_ad_tkt, {"--wrong-key"}, {}, 70, 1},
    {"Sendauth", library_call::sendauth, {}, {}, 0, 2},
    {"SendauthWrongChecksum", library_call::sendauth, {}, {"--wrong-checksum"}, k4::KFAILURE, 2},
};

INSTANTIATE_TEST_SUITE_P(, LeftoverKeysOnTheStack, ::testing::ValuesIn(stack_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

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

// ------------------------------------------------------ the server's calls

// What a server's calls are given: the service's key as read from its key
// file, the request krb_mk_req made, and the ticket's address, all on the
// heap; and variants of the request sealed here (on this thread's stack,
// which is not searched) with the session key or the service's key.
class LeftoverServerKeys : public LeftoverKeys {
protected:
    void SetUp() override
    {
        LeftoverKeys::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(k4::read_service_key("quendel", "server", realm, 0, server_->keyfile.c_str(), key_.get(), nullptr),
                  0);
        ASSERT_EQ(k4::krb_mk_req(req_.get(), "quendel", "server", realm, 7), 0);
        ASSERT_EQ(k4::krb_get_cred("quendel", "server", realm, cred_.get()), 0);
        ASSERT_EQ(open_ticket(*cred_, ticket_.get()), 0);
        std::memcpy(&from_.s_addr, ticket_->address, 4);
        k4::krb_set_replay_cache(nullptr, nullptr);
    }
    void TearDown() override
    {
        k4::krb_set_replay_cache(nullptr, nullptr);
        LeftoverKeys::TearDown();
    }

    // The keys of the run with the service's own.
    std::vector<session_key> server_keys()
    {
        auto keys = keys_of_the_run();
        keys.push_back({"service key", {}});
        std::memcpy(keys.back().key, key_->key, 8);
        return keys;
    }

    int open_ticket(const k4::CREDENTIALS &c, k4::ap_ticket_fields *t)
    {
        return k4test::open_ticket(c.ticket_st, key_->key, t);
    }

    // A request for the same session: the ticket as changed by `ticket`,
    // sealed in the service's key, and an authenticator as changed by
    // `authent`, sealed in the session key.
    template <typename T, typename A>
    std::unique_ptr<k4::KTEXT_ST> variant(T ticket, A authent)
    {
        k4::ap_ticket_fields t = *ticket_;
        ticket(t);
        k4::ap_authent_fields a = k4test::authent_of(t, 9);
        authent(a);
        auto out = k4test::seal_request(t, a, key_->key, key_->kvno, realm);
        EXPECT_NE(out, nullptr);
        return out ? std::move(out) : std::make_unique<k4::KTEXT_ST>();
    }

    std::unique_ptr<k4::service_key> key_ = std::make_unique<k4::service_key>();
    std::unique_ptr<k4::KTEXT_ST> req_ = std::make_unique<k4::KTEXT_ST>();
    std::unique_ptr<k4::ap_ticket_fields> ticket_ = std::make_unique<k4::ap_ticket_fields>();
    std::unique_ptr<k4::AUTH_DAT> ad_ = std::make_unique<k4::AUTH_DAT>();
    k4::in_addr from_{};
};

// Each case is one krb_rd_req call after the keys have served (the service
// key opened the ticket, and for most the session key the authenticator).
enum class rd_req_variant {
    as_made,
    again,
    from_elsewhere,
    other_service,
    other_key,
    names,
    time_ahead,
    expired,
    issued_ahead,
    cut_short,
    trailing_byte,
    key_version
};

struct rd_req_case {
    const char *name;
    rd_req_variant which;
    int status;
};

void PrintTo(const rd_req_case &c, std::ostream *os) { *os << c.name; }

class LeftoverServerKeysRdReq : public LeftoverServerKeys, public ::testing::WithParamInterface<rd_req_case> {};

TEST_P(LeftoverServerKeysRdReq, NoTraceInStaticStorageOrOnTheStack)
{
    const rd_req_case &c = GetParam();
    std::unique_ptr<k4::KTEXT_ST> req = std::make_unique<k4::KTEXT_ST>(*req_);
    k4::in_addr from = from_;
    auto key = std::make_unique<k4::service_key>(*key_);
    auto keys = server_keys();
    auto no_change = [](auto &) {};
    switch (c.which) {
    case rd_req_variant::as_made:
        break;
    case rd_req_variant::again:
        ASSERT_EQ(k4::krb_rd_req(req.get(), key.get(), from, ad_.get()), 0);
        break;
    case rd_req_variant::from_elsewhere:
        from.s_addr ^= 0x01000000u | 0x01u;
        break;
    case rd_req_variant::other_service:
        std::strcpy(key->name, "other");
        break;
    case rd_req_variant::other_key: {
        k4test::des_key k = k4test::random_key();
        std::memcpy(key->key, k.data(), 8);
        keys.push_back({"the other key", {}});
        std::memcpy(keys.back().key, k.data(), 8);
        break;
    }
    case rd_req_variant::names:
        req = variant(no_change, [](k4::ap_authent_fields &a) { std::strcpy(a.pname, "mallory"); });
        break;
    case rd_req_variant::time_ahead:
        req = variant(no_change, [](k4::ap_authent_fields &a) { a.time += 400; });
        break;
    case rd_req_variant::expired:
        req = variant(
            [](k4::ap_ticket_fields &t) {
                t.issue -= 400;
                t.life = 1;
            },
            no_change);
        break;
    case rd_req_variant::issued_ahead:
        req = variant([](k4::ap_ticket_fields &t) { t.issue += 400; }, no_change);
        break;
    case rd_req_variant::cut_short:
        req->length--;
        break;
    case rd_req_variant::trailing_byte:
        req->dat[req->length++] = 0;
        break;
    case rd_req_variant::key_version:
        key->kvno ^= 1;
        break;
    }
    auto stack = std::make_unique<owned_stack>();
    int status = stack->run([&] { return k4::krb_rd_req(req.get(), key.get(), from, ad_.get()); });
    EXPECT_EQ(status, c.status);
    expect_scratch_clear();
    expect_no_trace_of(keys);
    expect_no_trace_of(keys, [&](const bytes &pattern) { return stack->find(pattern); });
}

const rd_req_case rd_req_cases[] = {
    {"Accepted", rd_req_variant::as_made, 0},
    {"Repeated", rd_req_variant::again, 34},
    {"FromAnotherAddress", rd_req_variant::from_elsewhere, 38},
    {"ForAnotherService", rd_req_variant::other_service, 35},
    {"ServiceKeyThatDoesNotOpenIt", rd_req_variant::other_key, 31},
    {"NamesDiffer", rd_req_variant::names, 36},
    {"TimeAhead", rd_req_variant::time_ahead, 37},
    {"TicketExpired", rd_req_variant::expired, 32},
    {"TicketIssuedAhead", rd_req_variant::issued_ahead, 33},
    {"CutShort", rd_req_variant::cut_short, 31},
    {"TrailingByte", rd_req_variant::trailing_byte, 31},
    {"KeyVersion", rd_req_variant::key_version, 6},
};

INSTANTIATE_TEST_SUITE_P(, LeftoverServerKeysRdReq, ::testing::ValuesIn(rd_req_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// The key file's reader: the key only in the caller's record, whether it
// was taken or refused after it had been read.
TEST_F(LeftoverServerKeys, ReadServiceKey)
{
    std::string keyfile = site_.dir().write_secret("more-keys", k4test::read_file(server_->keyfile) + "not an entry\n");
    const struct {
        const char *file;
        int kvno;
        int status;
    } cases[] = {{server_->keyfile.c_str(), 0, 0}, {server_->keyfile.c_str(), 200, 6}, {keyfile.c_str(), 0, 255}};
    for (const auto &c : cases) {
        auto out = std::make_unique<k4::service_key>();
        auto stack = std::make_unique<owned_stack>();
        int status = stack->run(
            [&] { return k4::read_service_key("quendel", "server", realm, c.kvno, c.file, out.get(), nullptr); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::memcmp(out->key, key_->key, 8) == 0, c.status == 0);
        expect_no_trace_of(server_keys());
        expect_no_trace_of(server_keys(), [&](const bytes &pattern) { return stack->find(pattern); });
    }
}

// The server side of the set-up over a socket pair, with the framing
// written here: the mutual proof sent, a refusal after the keys served, or
// a client gone before its proof, whose failure leaves the caller no key to
// wipe: the session key and its schedule are wiped in the caller's records
// too.
TEST_F(LeftoverServerKeys, Recvauth)
{
    enum class client_end { stays, elsewhere, gone };
    for (client_end end : {client_end::stays, client_end::elsewhere, client_end::gone}) {
        k4::krb_set_replay_cache(nullptr, nullptr);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::vector<unsigned char> framing(20 + static_cast<std::size_t>(req_->length));
        std::memcpy(framing.data(), "AUTHV0.1VERSION9", 16);
        framing[18] = static_cast<unsigned char>(req_->length >> 8);
        framing[19] = static_cast<unsigned char>(req_->length);
        std::memcpy(framing.data() + 20, req_->dat, static_cast<std::size_t>(req_->length));
        ASSERT_EQ(::write(sv[1], framing.data(), framing.size()), static_cast<ssize_t>(framing.size()));
        if (end == client_end::gone)
            ::close(sv[1]);
        k4::sockaddr_in client{}, self{};
        client.sin_addr = from_;
        if (end == client_end::elsewhere)
            client.sin_addr.s_addr ^= 0x01000000u | 0x01u;
        self.sin_addr.s_addr = from_.s_addr ^ 0x02000000u;
        auto ticket = std::make_unique<k4::KTEXT_ST>();
        auto sched = std::make_unique<heap_schedule>();
        char version[k4::K4_VERSION_LEN + 1];
        auto stack = std::make_unique<owned_stack>();
        int status = stack->run([&] {
            return k4::krb_recvauth(k4::K4_OPT_MUTUAL, sv[0], ticket.get(), key_.get(), &client, &self, ad_.get(),
                                    sched->ks, version);
        });
        ::shutdown(sv[0], SHUT_WR);
        unsigned char answer[64];
        ssize_t n = end == client_end::gone ? 0 : ::read(sv[1], answer, sizeof answer);
        ::close(sv[0]);
        if (end != client_end::gone)
            ::close(sv[1]);
        switch (end) {
        case client_end::stays:
            EXPECT_EQ(status, 0);
            EXPECT_GT(n, 4) << "the proof";
            break;
        case client_end::elsewhere:
            EXPECT_EQ(status, k4::RD_AP_BADD);
            EXPECT_EQ(n, 0) << "the proof is sent only to an accepted client";
            break;
        case client_end::gone: {
            EXPECT_LT(status, 0) << "the failed write";
            const heap_schedule none{};
            EXPECT_EQ(std::memcmp(ad_->session, none.ks, sizeof ad_->session), 0) << "the session key wiped";
            EXPECT_EQ(std::memcmp(sched->ks, none.ks, sizeof none.ks), 0) << "its schedule wiped";
            break;
        }
        }
        EXPECT_STREQ(version, "VERSION9");
        expect_scratch_clear();
        expect_no_trace_of(server_keys());
        expect_no_trace_of(server_keys(), [&](const bytes &pattern) { return stack->find(pattern); });
    }
}

// The private message's writer leaves the session key in no storage of its own.
TEST_F(LeftoverServerKeys, MkPriv)
{
    auto sched = std::make_unique<heap_schedule>();
    ASSERT_EQ(k4::des_key_sched(cred_->session, sched->ks), 0);
    std::memset(k4::k_char, 0, sizeof k4::k_char);
    k4::sockaddr_in a{}, b{};
    a.sin_addr.s_addr = 1;
    auto msg = std::make_unique<k4::KTEXT_ST>();
    const unsigned char data[4] = {0, 0, 0, 43};
    auto stack = std::make_unique<owned_stack>();
    int status = stack->run([&] { return k4::krb_mk_priv(data, msg.get(), 4, sched->ks, cred_->session, &a, &b); });
    EXPECT_EQ(status, 0);
    expect_no_trace_of(server_keys());
    expect_no_trace_of(server_keys(), [&](const bytes &pattern) { return stack->find(pattern); });
}

}  // namespace

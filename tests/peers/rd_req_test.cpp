// The library's server half against the peers' own codec and cipher:
// requests that tools/common builds (tickets as k4kdc seals them, the
// authenticator in either byte order) are read by krb_rd_req with every
// check and its code; the private messages krb_mk_priv writes are read by
// the peers' reader and by the client's krb_rd_priv; a key file as the
// peers write it gives read_service_key the key the peers read from it.
#include "peer_fixture.h"
#include "kerberos/server.h"
#include "platform/clock.h"
#include "tools/common/keydb.h"

#include <sys/stat.h>

using namespace peers_test;

namespace {

// This is both the address sealed into the tickets and the default source given to krb_rd_req, so
// the address check passes unless a case changes one of the two.
constexpr peers::ip4 PEER = {127, 0, 0, 1};

// The library's clock, pinned: a case sealed for "300 s behind" is judged at
// the second it was sealed for, however the host's clock turns meanwhile.
uint32_t pinned_second = 0;
uint16_t pinned_millis = 0;

void pinned_clock(k4::timeb *b)
{
    *b = k4::timeb{};
    b->time = static_cast<int32_t>(pinned_second);
    b->millitm = pinned_millis;
}

struct pinned_clock_guard {
    k4::clock_source saved;
    explicit pinned_clock_guard(uint32_t second, uint16_t millis = 0) : saved(k4::set_clock_source(pinned_clock))
    {
        pinned_second = second;
        pinned_millis = millis;
    }
    ~pinned_clock_guard() { k4::set_clock_source(saved); }
    pinned_clock_guard(const pinned_clock_guard &) = delete;
    pinned_clock_guard &operator=(const pinned_clock_guard &) = delete;
};

// The four bytes are copied as they stand, with no swap: they are already in network order, which
// is how s_addr holds an address on any host.
k4::in_addr in_addr_of(const peers::ip4 &a)
{
    k4::in_addr out{};
    std::memcpy(&out.s_addr, a.data(), 4);
    return out;
}

// The names, realm and default version 3 agree with what ticket_of and sealed put into a request,
// so a plain request matches this record and a refusal comes from the one thing a case changes. A
// change here must be made there too.
k4::service_key service_key_of(const char *hex, int kvno = 3)
{
    k4::service_key k{};
    std::strcpy(k.name, "quendel");
    std::strcpy(k.instance, "server");
    std::strcpy(k.realm, "TEST.REALM");
    k.kvno = kvno;
    key_block b = key_of(hex);
    std::memcpy(k.key, b.data(), 8);
    return k;
}

// The copy has no bound of its own, so b must fit in dat, and its size must fit the 16-bit length.
k4::KTEXT_ST ktext_of(const bytes &b)
{
    k4::KTEXT_ST t{};
    if (!b.empty())  // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(t.dat, b.data(), b.size());
    t.length = static_cast<int16_t>(b.size());
    return t;
}

// A ticket as the KDC issues it, in the KDC's byte order `little`.
peers::ticket_body ticket_of(int little, uint32_t issue)
{
    // The session key stays empty here; sealed fills it in. A lifetime counts units of 300
    // seconds, so 96 is 28800 seconds, or 8 hours.
    return peers::ticket_body{little, "alice", "", "TEST.REALM", PEER, {}, 96, issue, "quendel", "server"};
}

// The body is taken by value, so the random session key goes into a private copy and the caller
// can seal the same body again. That one key lands both in the ticket and in the credential, which
// is what lets the server open an authenticator sealed by request. Passing another seal_key gives
// a ticket that the service's key cannot open.
credential sealed(peers::ticket_body t, const key_block &seal_key = key_of(SERVICE_KEY))
{
    EXPECT_EQ(peers::ossl_random_key(t.session), 0);
    credential c;
    c.session = t.session;
    c.srealm = "TEST.REALM";
    c.kvno = 3;
    EXPECT_EQ(peers::seal_ticket(t, seal_key, &c.ticket), 0);
    return c;
}

// The request with its authenticator in byte order `little`.
bytes request(const credential &c, int little, uint32_t checksum, uint32_t time, const char *name = "alice",
              uint8_t usec = 7, const char *realm = "TEST.REALM", const char *instance = "")
{
    peers::authenticator a{name, instance, realm, checksum, usec, time};
    peers::ap_request ap{};
    ap.little = little;
    ap.kvno = c.kvno;
    ap.realm = c.srealm;
    ap.ticket = c.ticket;
    EXPECT_EQ(peers::seal_authenticator(a, little, c.session, &ap.authenticator), 0);
    bytes out;
    EXPECT_EQ(peers::build_ap_request(ap, &out), 0);
    return out;
}

struct RdReq : ::testing::Test {
    k4::service_key key = service_key_of(SERVICE_KEY);
    const uint32_t t0 = now();
    pinned_clock_guard clock{t0};
    void SetUp() override { k4::krb_set_replay_cache(nullptr, nullptr); }
    void TearDown() override { k4::krb_set_replay_cache(nullptr, nullptr); }
    int read(const bytes &req, k4::AUTH_DAT *ad, const peers::ip4 &from = PEER)
    {
        k4::KTEXT_ST t = ktext_of(req);
        return k4::krb_rd_req(&t, &key, in_addr_of(from), ad);
    }
};

// Both orders of the ticket (the KDC's) and of the authenticator (the
// client's), each read with what they carry.
TEST_F(RdReq, RequestsOfThePeersCodecInEitherOrderAreRead)
{
    for (int ticket_little : {0, 1}) {
        for (int authent_little : {0, 1}) {
            // The issue time lies a minute before the request's time, so a reader that mixed up
            // the two fields would be noticed.
            uint32_t issue = now() - 60;
            credential c = sealed(ticket_of(ticket_little, issue));
            uint32_t t = now();
            k4::krb_set_replay_cache(nullptr, nullptr);  // the same second each time
            k4::AUTH_DAT ad{};
            // The values are picked to show a wrong conversion: 0xdeadbeef reads as 0xefbeadde
            // when a swap is missed, and 200 would turn into -56 if the sub-second byte were taken
            // as signed.
            ASSERT_EQ(read(request(c, authent_little, 0xdeadbeef, t, "alice", 200), &ad), 0)
                << ticket_little << authent_little;
            EXPECT_STREQ(ad.pname, "alice");
            EXPECT_STREQ(ad.pinst, "");
            EXPECT_STREQ(ad.prealm, "TEST.REALM");
            EXPECT_EQ(std::memcmp(&ad.address.s_addr, PEER.data(), 4), 0);
            EXPECT_EQ(std::memcmp(ad.session, c.session.data(), 8), 0);
            EXPECT_EQ(ad.checksum, 0xdeadbeefu);
            EXPECT_EQ(ad.time_sec, t);
            EXPECT_EQ(ad.time_usec, 200);
            EXPECT_EQ(ad.issue_date, issue);
            EXPECT_EQ(ad.life, 96);
        }
    }
}

TEST_F(RdReq, ChecksAndTheirCodes)
{
    peers::ticket_body base = ticket_of(peers::host_little(), t0);
    auto with = [&](auto change) {
        peers::ticket_body t = base;
        change(t);
        return sealed(t);
    };
    int me = peers::host_little();
    credential cred = sealed(base);
    bytes whole = request(cred, me, 1, t0);
    bytes v3 = whole;
    v3[0] = 3;
    bytes type8 = whole;
    type8[1] = static_cast<unsigned char>(8 | (type8[1] & 1));
    bytes longer = whole;
    longer.push_back(0);
    credential kvno2 = cred;
    kvno2.kvno = 2;
    credential other_realm = cred;
    other_realm.srealm = "OTHER.REALM";
    credential session_wrong = cred;
    session_wrong.session[1] ^= 0x10;
    // The key version is judged before the ticket is opened: the answer of
    // a request for another version names the version, not the ticket.
    credential kvno2_other_seal = sealed(base, key_of(OTHER_SERVICE_KEY));
    kvno2_other_seal.kvno = 2;
    credential far_address = with([](peers::ticket_body &t) { t.address = {127, 0, 0, 9}; });
    const struct {
        const char *why;
        bytes req;
        int code;
    } cases[] = {
        {"version 3", v3, 39},
        {"type 8", type8, 40},
        {"a byte after the authenticator", longer, 31},
        {"request cut short", bytes(whole.begin(), whole.end() - 1), 31},
        {"empty request", {}, 31},
        {"key version 2", request(kvno2, me, 1, t0), 6},
        {"ticket sealed in another key", request(sealed(base, key_of(OTHER_SERVICE_KEY)), me, 1, t0), 31},
        {"authenticator in another key", request(session_wrong, me, 1, t0), 31},
        {"ticket for another service", request(with([](peers::ticket_body &t) { t.service = "ftp"; }), me, 1, t0), 35},
        {"ticket for another instance", request(with([](peers::ticket_body &t) { t.sinstance = "other"; }), me, 1, t0),
         35},
        {"request names another realm", request(other_realm, me, 1, t0), 35},
        {"key version 2, ticket sealed in another key", request(kvno2_other_seal, me, 1, t0), 6},
        {"authenticator names bob", request(cred, me, 1, t0, "bob"), 36},
        {"authenticator names another realm", request(cred, me, 1, t0, "alice", 7, "OTHER.REALM"), 36},
        {"authenticator names another instance", request(cred, me, 1, t0, "alice", 7, "TEST.REALM", "admin"), 36},
        {"time 301 s behind", request(cred, me, 1, t0 - 301), 37},
        {"time 301 s ahead", request(cred, me, 1, t0 + 301), 37},
        {"time 300 s behind", request(cred, me, 1, t0 - 300), 0},
        {"time 300 s ahead", request(cred, me, 1, t0 + 300), 0},
        {"ticket for another address", request(far_address, me, 1, t0), 38},
        // The time is judged before the address.
        {"time 301 s ahead, ticket for another address", request(far_address, me, 1, t0 + 301), 37},
        {"ticket for any address",
         request(with([](peers::ticket_body &t) {
                     t.address = {0, 0, 0, 0};
                 }),
                 me, 1, t0),
         0},
        {"ticket expired a second ago",
         request(with([this](peers::ticket_body &t) {
                     t.issue = t0 - 3601;
                     t.lifetime = 12;
                 }),
                 me, 1, t0),
         32},
        {"ticket ending now",
         request(with([this](peers::ticket_body &t) {
                     t.issue = t0 - 3600;
                     t.lifetime = 12;
                 }),
                 me, 1, t0),
         0},
        {"ticket issued 400 s ahead", request(with([this](peers::ticket_body &t) { t.issue = t0 + 400; }), me, 1, t0),
         33},
        {"ticket issued 200 s ahead", request(with([this](peers::ticket_body &t) { t.issue = t0 + 200; }), me, 1, t0),
         0},
        {"ticket issued 300 s ahead", request(with([this](peers::ticket_body &t) { t.issue = t0 + 300; }), me, 1, t0),
         0},
        {"ticket issued 301 s ahead", request(with([this](peers::ticket_body &t) { t.issue = t0 + 301; }), me, 1, t0),
         33},
    };
    for (const auto &c : cases) {
        k4::krb_set_replay_cache(nullptr, nullptr);
        k4::AUTH_DAT ad{};
        ad.checksum = 0x5a5a5a5a;
        EXPECT_EQ(read(c.req, &ad), c.code) << c.why;
        if (c.code != 0) {
            EXPECT_EQ(ad.checksum, 0x5a5a5a5au) << c.why << ": a refusal leaves the record as it was";
        }
    }
}

TEST_F(RdReq, EveryPrefixOfARequestIsRefused)
{
    bytes req = request(sealed(ticket_of(peers::host_little(), now())), peers::host_little(), 1, now());
    // The loop stops one byte short of the full request, since the whole of it would be accepted.
    // It starts from the empty prefix.
    for (std::size_t n = 0; n < req.size(); n++) {
        k4::AUTH_DAT ad{};
        EXPECT_NE(read(bytes(req.begin(), req.begin() + static_cast<std::ptrdiff_t>(n)), &ad), 0) << n;
    }
}

// The same authenticator (client, time, sub-second byte) twice is refused;
// another sub-second byte or another second is a new one.
TEST_F(RdReq, ReplayedAuthenticatorIsRefused)
{
    credential c = sealed(ticket_of(peers::host_little(), now()));
    uint32_t t = now();
    bytes first = request(c, peers::host_little(), 5, t);
    k4::AUTH_DAT ad{};
    ASSERT_EQ(read(first, &ad), 0);
    EXPECT_EQ(read(first, &ad), k4::RD_AP_REPEAT);
    // The same fields sealed in the other order are other sealed bytes, which
    // only the holder of the session key can make: a request of its own.
    bytes other_order = request(c, !peers::host_little(), 5, t);
    EXPECT_EQ(read(other_order, &ad), 0) << "another order, other sealed bytes";
    EXPECT_EQ(read(other_order, &ad), k4::RD_AP_REPEAT);
    EXPECT_EQ(read(request(c, peers::host_little(), 5, t, "alice", 8), &ad), 0);
    EXPECT_EQ(read(request(c, peers::host_little(), 5, t - 1), &ad), 0);
    // A refused request takes no place: the one after it is new.
    bytes elsewhere = request(c, peers::host_little(), 5, t - 2);
    EXPECT_EQ(read(elsewhere, &ad, {127, 0, 0, 9}), k4::RD_AP_BADD);
    EXPECT_EQ(read(elsewhere, &ad), 0);
}

// An accepted authenticator is remembered for as long as its time passes
// the window: a replay on the window's last second is refused as one, and
// after that its time refuses it. Each case: the authenticator's time and
// the clock of the replay, from the clock at which it was accepted.
TEST_F(RdReq, ReplayAtTheWindowsEdgeIsRefused)
{
    const struct {
        const char *why;
        int stamped, replayed;
        int code;
    } cases[] = {
        {"stamped now, replayed 300 s later", 0, 300, k4::RD_AP_REPEAT},
        {"stamped now, replayed 301 s later", 0, 301, k4::RD_AP_TIME},
        {"stamped 300 s ahead, replayed 300 s later", 300, 300, k4::RD_AP_REPEAT},
        {"stamped 300 s ahead, replayed 600 s later", 300, 600, k4::RD_AP_REPEAT},
        {"stamped 300 s behind, replayed at once", -300, 0, k4::RD_AP_REPEAT},
    };
    credential c = sealed(ticket_of(peers::host_little(), t0));
    for (const auto &k : cases) {
        k4::krb_set_replay_cache(nullptr, nullptr);
        pinned_second = t0;
        bytes req = request(c, peers::host_little(), 5, t0 + static_cast<uint32_t>(k.stamped));
        k4::AUTH_DAT ad{};
        ASSERT_EQ(read(req, &ad), 0) << k.why;
        pinned_second = t0 + static_cast<uint32_t>(k.replayed);
        EXPECT_EQ(read(req, &ad), k.code) << k.why;
    }
}

// A caller's cache replaces the built-in one: it sees each request that
// passed everything else, and its answer is the result.
TEST_F(RdReq, CallersReplayCacheDecides)
{
    struct seen_log {
        std::vector<std::string> names;
        int answer = 0;
    } log;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the log
    // through the argument. The log must stay alive for as long as the callback is installed and
    // requests are read.
    k4::krb_set_replay_cache(
        [](const k4::replay_entry *e, uint32_t, void *arg) {
            auto *l = static_cast<seen_log *>(arg);
            l->names.push_back(std::string(e->pname) + "@" + e->prealm + "/" + std::to_string(e->time_usec));
            return l->answer;
        },
        &log);
    credential c = sealed(ticket_of(peers::host_little(), now()));
    bytes req = request(c, peers::host_little(), 5, now());
    k4::AUTH_DAT ad{};
    EXPECT_EQ(read(req, &ad), 0);
    EXPECT_EQ(read(req, &ad), 0) << "the caller's cache says new";
    log.answer = k4::RD_AP_REPEAT;
    EXPECT_EQ(read(req, &ad), k4::RD_AP_REPEAT);
    // 400 seconds ahead is beyond the allowed clock difference, so the request is turned down
    // before the cache is asked. That is why four reads leave only three names in the log.
    EXPECT_EQ(read(request(c, peers::host_little(), 5, now() + 400), &ad), k4::RD_AP_TIME);
    EXPECT_EQ(log.names, (std::vector<std::string>{"alice@TEST.REALM/7", "alice@TEST.REALM/7", "alice@TEST.REALM/7"}));
}

// --------------------------------------------------- the private message

k4::sockaddr_in socket_address(peers::ip4 a, uint16_t port)
{
    k4::sockaddr_in s{};
    s.sin_family = k4::K4_AF_INET;
    std::memcpy(&s.sin_addr.s_addr, a.data(), 4);
    s.sin_port = static_cast<uint16_t>(htons(port));  // the host's: its header is in
    return s;
}

// Address and port are taken over in network order, without a swap: port 4000 becomes the bytes
// 0x0f, 0xa0.
peers::endpoint endpoint_of(const k4::sockaddr_in &s)
{
    peers::endpoint e{};
    std::memcpy(e.address.data(), &s.sin_addr.s_addr, 4);
    std::memcpy(e.port.data(), &s.sin_port, 2);
    return e;
}

// Written by krb_mk_priv, read by the peers' parser (fields, order, the
// direction rule as the peers apply it) and by the client's own reader,
// for both directions between two addresses.
TEST(MkPriv, ReadByThePeersAndByTheClient)
{
    pinned_clock_guard clock{now(), 250};
    key_block session = key_of(OTHER_SERVICE_KEY);
    k4::des_key_schedule ks;
    ASSERT_EQ(k4::des_key_sched(session.data(), ks), 0);
    const k4::sockaddr_in a = socket_address({10, 0, 0, 200}, 4000), b = socket_address({10, 0, 0, 5}, 50000);
    const bytes data = {0, 0, 0, 43, 'h', 'i'};
    for (const auto &[from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        k4::KTEXT_ST msg{};
        ASSERT_EQ(
            k4::krb_mk_priv(data.data(), &msg, static_cast<uint32_t>(data.size()), ks, session.data(), &from, &to), 0);
        ASSERT_GT(msg.length, 0);
        uint32_t t = pinned_second;

        peers::priv_message m{};
        ASSERT_EQ(peers::parse_priv(msg.dat, static_cast<std::size_t>(msg.length), session, &m), 0);
        EXPECT_EQ(m.version, 4);
        EXPECT_EQ(m.type, k4::K4_MSG_PRIVATE);
        EXPECT_EQ(m.little, peers::host_little());
        EXPECT_EQ(m.app_data, data);
        EXPECT_EQ(m.address, endpoint_of(from).address);
        uint32_t written = peers::sender_time_negated(endpoint_of(from), endpoint_of(to)) ? 0u - m.time : m.time;
        EXPECT_EQ(written, t);
        EXPECT_EQ(m.usec, 50) << "250 ms";

        k4::MSG_DAT md{};
        ASSERT_EQ(k4::krb_rd_priv(msg.dat, static_cast<uint32_t>(msg.length), ks, session.data(), &from, &to, &md), 0);
        ASSERT_EQ(md.app_length, data.size());
        EXPECT_EQ(bytes(md.app_data, md.app_data + md.app_length), data);
    }
}

// The sub-second count is in steps of 5 ms, as both readers take it.
TEST(MkPriv, SubSecondCountIsInStepsOf5Ms)
{
    key_block session = key_of(OTHER_SERVICE_KEY);
    k4::des_key_schedule ks;
    ASSERT_EQ(k4::des_key_sched(session.data(), ks), 0);
    const k4::sockaddr_in a = socket_address({10, 0, 0, 5}, 4000), b = socket_address({10, 0, 0, 200}, 50000);
    const unsigned char data[4] = {0, 0, 0, 43};
    const struct {
        uint16_t millis;
        uint8_t count;
    } cases[] = {{0, 0}, {4, 0}, {5, 1}, {9, 1}, {10, 2}, {250, 50}, {999, 199}};
    for (const auto &c : cases) {
        pinned_clock_guard clock{now(), c.millis};
        k4::KTEXT_ST msg{};
        ASSERT_EQ(k4::krb_mk_priv(data, &msg, sizeof data, ks, session.data(), &a, &b), 0);
        peers::priv_message m{};
        ASSERT_EQ(peers::parse_priv(msg.dat, static_cast<std::size_t>(msg.length), session, &m), 0);
        EXPECT_EQ(m.usec, c.count) << c.millis << " ms";
        k4::MSG_DAT md{};
        ASSERT_EQ(k4::krb_rd_priv(msg.dat, static_cast<uint32_t>(msg.length), ks, session.data(), &a, &b, &md), 0);
        EXPECT_EQ(md.time_5ms, c.count) << c.millis << " ms";
    }
}

TEST(MkPriv, DataThatDoesNotFitIsRefused)
{
    key_block session = key_of(OTHER_SERVICE_KEY);
    k4::des_key_schedule ks;
    ASSERT_EQ(k4::des_key_sched(session.data(), ks), 0);
    const k4::sockaddr_in a = socket_address({10, 0, 0, 1}, 1), b = socket_address({10, 0, 0, 2}, 2);
    std::vector<unsigned char> data(k4::MAX_KTXT_LEN);
    k4::KTEXT_ST msg{};
    // 6 bytes of head and 13 sealed around the data, in whole blocks.
    uint32_t fits = (k4::MAX_KTXT_LEN - 6) / 8 * 8 - 13;
    // With a room of 100 bytes the sum would be (100 - 6) / 8 * 8 - 13 = 75. The sealed part is
    // then 88 bytes, a whole number of blocks with no padding, and the message is 94 long.
    EXPECT_EQ(k4::krb_mk_priv(data.data(), &msg, fits, ks, session.data(), &a, &b), 0);
    EXPECT_EQ(msg.length, 6 + static_cast<int>(fits) + 13);
    // One byte more spills into another block of 8: in the same example 76 + 13 = 89 is padded to
    // 96, and with the head that is 102, over the room of 100.
    EXPECT_EQ(k4::krb_mk_priv(data.data(), &msg, fits + 1, ks, session.data(), &a, &b), k4::KFAILURE);
    // msg still held the length of the message before, so this shows that a refusal clears it and
    // leaves nothing that could be sent by mistake.
    EXPECT_EQ(msg.length, 0);
}

// ---------------------------------------------------------- the key file

TEST(ReadServiceKey, ReadsTheKeyFileThePeersWrite)
{
    temp_dir dir;
    peers::key_db db;
    std::string error;
    ASSERT_EQ(peers::parse_key_db(database_text(), "db", &db, &error), 0) << error;
    std::string path = dir.write_secret("keys", "# written by the peers\n\n" + peers::key_db_text(db));
    for (const auto &e : db.entries) {
        k4::service_key k{};
        int line = -1;
        ASSERT_EQ(k4::read_service_key(e.name.c_str(), e.instance.c_str(), e.realm.c_str(), 0, path.c_str(), &k, &line),
                  0)
            << e.name;
        EXPECT_EQ(line, 0);
        EXPECT_EQ(k.kvno, e.kvno);
        EXPECT_EQ(std::memcmp(k.key, e.key.data(), 8), 0) << e.name;
        EXPECT_STREQ(k.instance, e.instance.c_str());
    }
}

TEST(ReadServiceKey, WhatItRefuses)
{
    temp_dir dir;
    const std::string good = "quendel server TEST.REALM 3 fedcba9876543210 # the service\n";
    const struct {
        const char *why;
        std::string text;
        int kvno;
        int status;
        int line;
    } cases[] = {
        {"the entry", "\n\t\n" + good, 0, 0, 0},
        {"the entry of that version", good, 3, 0, 0},
        {"a file without a line end", "quendel server TEST.REALM 3 FEDCBA9876543210", 0, 0, 0},
        {"another key version", good, 4, k4::KDC_S_MKEY_VER, 0},
        {"no such principal", "quendel other TEST.REALM 3 fedcba9876543210\n", 0, k4::KDC_PR_UNKNOWN, 0},
        {"the instance is -", "quendel - TEST.REALM 3 fedcba9876543210\n", 0, k4::KDC_PR_UNKNOWN, 0},
        {"four words after the entry", good + "quendel server TEST.REALM 3\n", 0, k4::KFAILURE, 2},
        {"six words", "a b c 1 fedcba9876543210 more\n" + good, 0, k4::KFAILURE, 1},
        {"key of 15 digits", "quendel server TEST.REALM 3 fedcba987654321\n", 0, k4::KFAILURE, 1},
        {"key with a non-digit", "quendel server TEST.REALM 3 fedcba987654321g\n", 0, k4::KFAILURE, 1},
        {"key version 256", "quendel server TEST.REALM 256 fedcba9876543210\n", 0, k4::KFAILURE, 1},
        {"key version -1", "quendel server TEST.REALM -1 fedcba9876543210\n", 0, k4::KFAILURE, 1},
        {"name of 40 characters", std::string(40, 'n') + " server TEST.REALM 3 fedcba9876543210\n", 0, k4::KFAILURE, 1},
        {"empty realm", "quendel server - 3 fedcba9876543210\n", 0, k4::KFAILURE, 1},
    };
    for (const auto &c : cases) {
        std::string path = dir.write_secret("keys", c.text);
        k4::service_key k{};
        k.kvno = 77;  // a refusal leaves the record as it was
        int line = -1;
        EXPECT_EQ(k4::read_service_key("quendel", "server", "TEST.REALM", c.kvno, path.c_str(), &k, &line), c.status)
            << c.why;
        EXPECT_EQ(line, c.line) << c.why;
        if (c.status == 0) {
            EXPECT_EQ(std::memcmp(k.key, key_of(SERVICE_KEY).data(), 8), 0) << c.why;
        } else {
            EXPECT_EQ(k.kvno, 77) << c.why;
        }
    }
    k4::service_key k{};
    EXPECT_EQ(k4::read_service_key("quendel", "server", "TEST.REALM", 0, dir.file("missing").c_str(), &k, nullptr),
              k4::KFAILURE);
    EXPECT_EQ(k4::read_service_key("quendel", "server", "TEST.REALM", 0, dir.path().c_str(), &k, nullptr), k4::KFAILURE)
        << "a directory";
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(k4::read_service_key("quendel", "server", "TEST.REALM", 0, fifo.c_str(), &k, nullptr), k4::KFAILURE)
        << "a FIFO, which no one writes to, is not waited for";
    std::string big = dir.write_secret("big", good + std::string(std::size_t{1} << 20, '#'));
    EXPECT_EQ(k4::read_service_key("quendel", "server", "TEST.REALM", 0, big.c_str(), &k, nullptr), k4::KFAILURE)
        << "a file over 1 MiB";
}

}  // namespace

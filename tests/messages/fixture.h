// The fixture of the message tests (and of the fuzz targets that reuse it):
// fixed DES keys, a fixed clock, standard output captured around a call, a
// scripted KDC transport, and builders for the messages the peers send (a
// KDC reply, a KDC error reply, a private message), written field by field
// in the sender's byte order and sealed with the project's own DES. Free of
// GoogleTest, so the fuzz targets can include it.
#ifndef K4_TESTS_MESSAGES_FIXTURE_H
#define K4_TESTS_MESSAGES_FIXTURE_H

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kerberos/bytes.h"
#include "kerberos/getadtkt.h"
#include "kerberos/krb.h"
#include "kerberos/server.h"
#include "platform/clock.h"
#include "kerberos/tf_util.h"
#include "support/mem_source.h"

namespace msgs {

using bytes = std::vector<unsigned char>;
using key8 = std::array<unsigned char, 8>;

// Odd parity, not weak.
constexpr key8 tgt_key{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
constexpr key8 svc_key{0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr key8 new_key{0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
constexpr key8 other_key{0x0e, 0x32, 0x92, 0x32, 0xea, 0x6d, 0x0d, 0x73};
// The key of quendel.server@realm, version 3, that seals the tickets of
// these tests: what a server reads from its key file.
inline k4::service_key quendel_key(const char *realm)
{
    k4::service_key s{};
    std::strcpy(s.name, "quendel");
    std::strcpy(s.instance, "server");
    std::strcpy(s.realm, realm);
    s.kvno = 3;
    std::memcpy(s.key, svc_key.data(), 8);
    return s;
}

// Refused by the key schedule: even parity, and a weak key.
constexpr key8 even_key{0x00, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
constexpr key8 weak_key{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};

// ------------------------------------------------------------------ clock

constexpr int32_t clock_now = 1800000000;
constexpr uint16_t clock_millis = 250;

inline void fixed_clock(k4::timeb *b)
{
    b->time = clock_now;
    b->millitm = clock_millis;
    b->timezone = 0;
    b->dstflag = 0;
}

// The fixed clock, for the life of the object.
struct clock_guard {
    k4::clock_source saved = k4::set_clock_source(fixed_clock);
    ~clock_guard() { k4::set_clock_source(saved); }
};

// Both trace switches on, for the life of the object.
struct traces_on {
    int saved_debug = k4::krb_debug;
    int saved_ap = k4::krb_ap_req_debug;
    traces_on() { k4::krb_debug = k4::krb_ap_req_debug = 1; }
    ~traces_on()
    {
        k4::krb_debug = saved_debug;
        k4::krb_ap_req_debug = saved_ap;
    }
};

// What `call` writes on the file descriptor fd (standard output, 1, or
// standard error, 2).
inline std::string capture_fd(int fd, const std::function<void()> &call)
{
    std::fflush(nullptr);
    char path[] = "/tmp/msgs-out-XXXXXX";
    int out = mkstemp(path);
    if (out < 0)
        std::abort();
    int saved = dup(fd);
    dup2(out, fd);
    call();
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    std::string text;
    lseek(out, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out);
    unlink(path);
    return text;
}

// What `call` writes on standard output.
inline std::string capture_stdout(const std::function<void()> &call) { return capture_fd(1, call); }

// KRB_HOSTS pointing at a hosts file with these lines, for the life of the
// object, so that no lookup reaches the host's resolver.
struct hosts_file {
    std::string path;
    explicit hosts_file(const std::string &lines)
    {
        char tmpl[] = "/tmp/msgs-hosts-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0 || write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
            std::abort();
        close(fd);
        path = tmpl;
        setenv("KRB_HOSTS", path.c_str(), 1);
    }
    ~hosts_file()
    {
        unsetenv("KRB_HOSTS");
        unlink(path.c_str());
    }
};

// An in-memory ticket area holding the principal joe and one credential
// (a 40-byte ticket), installed as the store's area for the life of the
// object. Written through the store itself, so the fuzz targets need no
// GoogleTest.
struct one_cred_area {
    std::vector<unsigned char> mem = std::vector<unsigned char>(4096, 0);
    k4test::mem_source source{mem.data(), mem.size()};
    one_cred_area(const char *service, const char *inst, const char *realm, const unsigned char *key)
    {
        mem[0] = static_cast<unsigned char>(mem.size());
        mem[1] = static_cast<unsigned char>(mem.size() >> 8);
        mem[4] = 8;  // empty
        k4::KTEXT_ST t{};
        t.length = 40;
        if (k4::tf_replace("joe", "", service, inst, realm, key, 96, 3, &t, clock_now) != 0)
            std::abort();
    }
    one_cred_area(const one_cred_area &) = delete;
    one_cred_area &operator=(const one_cred_area &) = delete;
    uint16_t eof() const { return static_cast<uint16_t>(mem[4] | (mem[5] << 8)); }
    uint16_t sema() const { return static_cast<uint16_t>(mem[6] | (mem[7] << 8)); }
};

// ------------------------------------------------------------------ DES

// Seals (encrypt 1) or opens (0) the bytes in place, whole blocks, with
// the key as its own initial vector; the bytes must be a multiple of 8 long.
inline void pcbc(bytes &b, const key8 &key, int encrypt)
{
    k4::des_key_schedule ks;
    if (k4::des_key_sched(key.data(), ks) != 0)
        std::abort();
    k4::des_pcbc_encrypt(b.data(), b.data(), static_cast<int32_t>(b.size()), ks, key.data(), encrypt);
}

// Seals the whole blocks among the n bytes at p in place; a trailing part
// block stays as it is. For fuzz inputs that give an enciphered part in the
// clear, so the fuzzer reaches the checks behind the cipher.
inline void seal_blocks(unsigned char *p, std::size_t n, const key8 &key)
{
    n -= n % 8;
    if (n == 0)
        return;
    k4::des_key_schedule ks;
    if (k4::des_key_sched(key.data(), ks) != 0)
        std::abort();
    k4::des_pcbc_encrypt(p, p, static_cast<int32_t>(n), ks, key.data(), 1);
}

inline void zero_fill(bytes &b) { b.resize((b.size() + 7) / 8 * 8, 0); }

// A writer over a growing byte string, integers in the given order.
struct writer {
    bytes b;
    int little;
    explicit writer(int little_endian) : little(little_endian) {}
    writer &u8(unsigned v)
    {
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    writer &u16(uint16_t v) { return put(v, 2); }
    writer &u32(uint32_t v) { return put(v, 4); }
    // n bytes of v through the project's writer, in this writer's order.
    writer &put(uint32_t v, std::size_t n)
    {
        unsigned char t[4];
        k4::wr_cursor w = k4::wr_open(t, n, little);
        if (n == 2)
            k4::wr_u16(&w, static_cast<uint16_t>(v));
        else
            k4::wr_u32(&w, v);
        b.insert(b.end(), t, t + n);
        return *this;
    }
    writer &text(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    writer &raw(const bytes &r)
    {
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
    writer &raw(const key8 &k)
    {
        b.insert(b.end(), k.begin(), k.end());
        return *this;
    }
};

// ---------------------------------------------------------- KDC replies

// A KDC reply as a KDC would send it; every field can be bent by a test.
struct kdc_reply {
    int version = k4::K4_PROTOCOL_VERSION;
    int type = k4::K4_MSG_KDC_REPLY;
    int order = k4::host_byte_order();  // the sender's byte-order flag
    std::string cname = "joe", cinst = "", crealm = "R";
    // The enciphered part.
    key8 session = new_key;
    std::string s_name = "quendel", s_inst = "host", s_realm = "R";
    unsigned lifetime = 96, kvno = 3;
    bytes ticket = bytes(40, 0x5a);
    uint32_t kdc_time = static_cast<uint32_t>(clock_now);
    key8 seal = tgt_key;
    // Added to the enciphered part's length field.
    int clen_delta = 0;

    bytes plain() const
    {
        writer w(order);
        w.raw(session).text(s_name).text(s_inst).text(s_realm).u8(lifetime).u8(kvno).u8(
            static_cast<unsigned>(ticket.size()));
        w.raw(ticket).u32(kdc_time);
        return w.b;
    }
    // The reply around an enciphered part given as plain bytes (zero-filled
    // and sealed here).
    bytes around(bytes part) const
    {
        zero_fill(part);
        pcbc(part, seal, 1);
        writer w(order);
        w.u8(static_cast<unsigned>(version)).u8(static_cast<unsigned>(type | order));
        w.text(cname).text(cinst).text(crealm);
        w.u32(0).u8(1).u32(2145916800).u8(1);
        w.u16(static_cast<uint16_t>(static_cast<int>(part.size()) + clen_delta));
        w.raw(part);
        return w.b;
    }
    bytes build() const { return around(plain()); }
};

// An error reply carrying `code`, from a sender of the given order.
inline bytes error_reply(uint32_t code, int order = k4::host_byte_order())
{
    writer w(order);
    w.u8(4).u8(static_cast<unsigned>(k4::K4_MSG_ERROR_REPLY | order)).text("joe").text("").text("R");
    w.u32(0).u32(code).text("some text");
    return w.b;
}

// ------------------------------------------------------ scripted transport

// Replaces the KDC exchange for the life of the object: each call takes the
// next scripted reply (or status) and records the request and the realm.
struct scripted_kdc {
    struct answer {
        bytes reply;
        int status = 0;
        std::optional<int> length;  // the received length to report; none: the reply's size
    };
    struct request {
        bytes pkt;
        std::string realm;
    };
    static inline std::deque<answer> answers;
    static inline std::vector<request> requests;

    scripted_kdc()
    {
        answers.clear();
        requests.clear();
        saved = k4::set_kdc_transport(exchange);
    }
    ~scripted_kdc() { k4::set_kdc_transport(saved); }
    void reply(const bytes &b, std::optional<int> length = {}) { answers.push_back({b, 0, length}); }
    void fail(int status) { answers.push_back({{}, status, {}}); }

    static int exchange(k4::KTEXT pkt, k4::KTEXT rpkt, const char *realm)
    {
        requests.push_back({bytes(pkt->dat, pkt->dat + pkt->length), realm});
        if (answers.empty())
            return k4::SKDC_RETRY;
        answer a = answers.front();
        answers.pop_front();
        if (a.status != 0)
            return a.status;
        std::size_t n = a.reply.size() < sizeof rpkt->dat ? a.reply.size() : sizeof rpkt->dat;
        if (n > 0)
            std::memcpy(rpkt->dat, a.reply.data(), n);
        rpkt->length = static_cast<int16_t>(a.length ? *a.length : static_cast<int>(n));
        return 0;
    }

    k4::kdc_transport saved;
};

// ------------------------------------------------------ private messages

// A private message as a server would send it.
struct priv_msg {
    int version = k4::K4_PROTOCOL_VERSION;
    int type = k4::K4_MSG_PRIVATE;
    int order = k4::host_byte_order();
    bytes app = {0, 0, 0, 43};
    unsigned time_5ms = 7;
    std::array<unsigned char, 4> addr{10, 0, 0, 200};
    int32_t time_sec = clock_now;  // as written, direction sign included
    key8 seal = svc_key;
    // Extra zero bytes of filling inside the enciphered part, and after it.
    std::size_t fill = 0, trailing = 0;
    // Added to the length fields C and L as written.
    int64_t c_delta = 0, l_delta = 0;

    bytes build() const
    {
        writer part(order);
        part.u32(static_cast<uint32_t>(static_cast<int64_t>(app.size()) + l_delta)).raw(app).u8(time_5ms);
        part.b.insert(part.b.end(), addr.begin(), addr.end());
        part.u32(static_cast<uint32_t>(time_sec));
        part.b.resize(part.b.size() + fill, 0);
        zero_fill(part.b);
        pcbc(part.b, seal, 1);
        writer w(order);
        w.u8(static_cast<unsigned>(version)).u8(static_cast<unsigned>(type | order));
        w.u32(static_cast<uint32_t>(static_cast<int64_t>(part.b.size()) + c_delta)).raw(part.b);
        w.b.resize(w.b.size() + trailing, 0);
        return w.b;
    }
};

// An address record from four bytes in wire order and a port as its two
// bytes stand.
inline k4::sockaddr_in address(unsigned a, unsigned b, unsigned c, unsigned d, unsigned p0 = 0, unsigned p1 = 0)
{
    k4::sockaddr_in s{};
    s.sin_family = k4::K4_AF_INET;
    unsigned char ab[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b), static_cast<unsigned char>(c),
                           static_cast<unsigned char>(d)};
    std::memcpy(&s.sin_addr.s_addr, ab, 4);
    unsigned char pb[2] = {static_cast<unsigned char>(p0), static_cast<unsigned char>(p1)};
    std::memcpy(&s.sin_port, pb, 2);
    return s;
}

// Whether the 8 bytes of `key` appear anywhere in the n bytes at p. Kept
// out of line, as all_zero, so that the fuzz targets' coverage leaves these
// scans out (fuzz/coverage_ignore.txt) rather than tracing every byte.
[[gnu::noinline]] inline bool holds(const void *p, std::size_t n, const key8 &key)
{
    // Byte by byte rather than memcmp: a fuzzer's hooks on memcmp would
    // take each of these calls for a comparison worth learning from.
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i + key.size() <= n; i++) {
        std::size_t same = 0;
        while (same < key.size() && b[i + same] == key[same])
            ++same;
        if (same == key.size())
            return true;
    }
    return false;
}

[[gnu::noinline]] inline bool all_zero(const void *p, std::size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

}  // namespace msgs

#endif

// Fixtures of the peers' tests: a private temp dir, a key database of two
// realms, the peers run as real processes on loopback (waiting for their
// "listening on" line, stopped with SIGTERM), a small client made of the
// peers' own codecs, and one-shot program runs with captured output.
#ifndef K4_TESTS_PEERS_PEER_FIXTURE_H
#define K4_TESTS_PEERS_PEER_FIXTURE_H

#include <gtest/gtest.h>

// The project's headers before the host's socket headers, whose macros would
// rename the platform layer's constants.
#include "support/harness.h"
#include "tools/common/keydb.h"
#include "tools/common/messages.h"
#include "tools/common/ossl_des.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace peers_test {

using peers::bytes;
using peers::key_block;

inline key_block key_of(const char *hex)
{
    key_block k{};
    EXPECT_EQ(peers::parse_hex_key(hex, &k), 0) << hex;
    return k;
}

// The principals of every test. alice's key is that of "alice-password";
// every key has odd parity and none is weak, as a key file must hold them.
constexpr const char *TGS_KEY = "0123456789abcdef";
constexpr const char *OTHER_TGS_KEY = "1c4c7a2a1f2c3d4f";
constexpr const char *CROSS_KEY = "2f6d1a7a3e8c9d04";
constexpr const char *SERVICE_KEY = "fedcba9876543210";
constexpr const char *OTHER_SERVICE_KEY = "4c5d6e7f8091a2b3";
constexpr const char *ALICE_PASSWORD = "alice-password";

inline std::string database_text()
{
    return "# realms TEST.REALM and OTHER.REALM\n"
           "krbtgt  TEST.REALM  TEST.REALM  1 " +
           std::string(TGS_KEY) +
           "\n"
           "krbtgt  OTHER.REALM OTHER.REALM 2 " +
           OTHER_TGS_KEY +
           "\n"
           "krbtgt  OTHER.REALM TEST.REALM  5 " +
           CROSS_KEY +
           "\n"
           "alice   -           TEST.REALM  1 " +
           peers::hex_key(peers::ossl_string_to_key(ALICE_PASSWORD)) +
           "\n"
           "quendel server      TEST.REALM  3 " +
           SERVICE_KEY +
           "\n"
           "quendel server      OTHER.REALM 7 " +
           OTHER_SERVICE_KEY + "\n";
}

inline uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

// The harness's throw-away directory and file reader.
using k4test::read_file;
using k4test::temp_dir;

inline std::string bin(const char *program) { return std::string(K4_BIN_DIR) + "/" + program; }

// Starts argv with standard input from `input` (may be empty), standard
// output to a pipe returned in *out_fd, standard error to err_path.
inline pid_t spawn(const std::vector<std::string> &argv, const std::string &err_path, int *out_fd,
                   const std::string &input = "")
{
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::close(in[1]);
        ::close(out[0]);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    if (!input.empty())
        (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    *out_fd = out[0];
    return pid;
}

// Reads what fd gives until it closes or the time is up (a hang guard only).
inline std::string read_until_closed(int fd, int timeout_ms = 10000)
{
    std::string got;
    char buf[4096];
    for (;;) {
        ::pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

struct run_result {
    int status = -1;  // exit status, or -1 when killed
    std::string out, err;
};

inline run_result run_program(const std::vector<std::string> &argv, const std::string &input = "")
{
    temp_dir dir;
    std::string err_path = dir.file("stderr");
    int out_fd = -1;
    run_result r;
    pid_t pid = spawn(argv, err_path, &out_fd, input);
    if (pid < 0)
        return r;
    r.out = read_until_closed(out_fd);
    ::close(out_fd);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = read_file(err_path);
    return r;
}

// A peer running for the length of a test.
struct peer_process {
    pid_t pid = -1;
    int out_fd = -1;
    temp_dir dir;
    std::string listening;  // the "listening on" line
    uint16_t port = 0;

    // Starts the program and waits for its one line on standard output.
    bool start(const std::vector<std::string> &argv)
    {
        pid = spawn(argv, dir.file("stderr"), &out_fd);
        if (pid < 0)
            return false;
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            ::pollfd p{out_fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || ::read(out_fd, &c, 1) != 1)
                return false;
            line += c;
        }
        listening = line.substr(0, line.size() - 1);
        std::size_t colon = listening.rfind(':');
        port = static_cast<uint16_t>(std::atoi(listening.c_str() + colon + 1));
        return listening.rfind("listening on ", 0) == 0;
    }
    // SIGTERM, then the exit status (-1 when it did not exit by itself).
    int stop()
    {
        if (pid < 0)
            return -1;
        ::kill(pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 500; i++) {
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        pid = -1;
        return -1;
    }
    std::string log() const { return read_file(dir.file("stderr")); }
    ~peer_process()
    {
        stop();
        if (out_fd >= 0)
            ::close(out_fd);
    }
};

inline ::sockaddr_in loopback(uint16_t port, const char *addr = "127.0.0.1")
{
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    return a;
}

// One datagram to the KDC and its answer (empty after timeout_ms); *from
// receives the answer's source.
inline bytes udp_exchange(uint16_t port, const bytes &req, ::sockaddr_in *from = nullptr, int timeout_ms = 5000,
                          const char *addr = "127.0.0.1")
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::sockaddr_in to = loopback(port, addr);
    ::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<::sockaddr *>(&to), sizeof to);
    bytes got;
    ::pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) == 1) {
        got.resize(65536);
        ::sockaddr_in src{};
        socklen_t len = sizeof src;
        ssize_t n = ::recvfrom(fd, got.data(), got.size(), 0, reinterpret_cast<::sockaddr *>(&src), &len);
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (from)
            *from = src;
    }
    ::close(fd);
    return got;
}

// A connected stream to the server, or -1.
inline int tcp_connect(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in to = loopback(port);
    if (::connect(fd, reinterpret_cast<::sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A ticket with what a client keeps of it.
struct credential {
    key_block session{};
    std::string service, sinstance, srealm;
    uint8_t lifetime = 0, kvno = 0;
    bytes ticket;
};

inline peers::as_request initial_request(const std::string &name, const std::string &realm, uint32_t time)
{
    return peers::as_request{peers::host_little(), name, "", realm, time, 96, "krbtgt", realm};
}

// Opens a KDC reply as a client does: 0 and the credential, or the error
// reply's code, or -1 when it is neither.
inline int open_kdc_answer(const bytes &reply, const key_block &key, credential *out, uint32_t *kdc_time = nullptr)
{
    peers::kdc_reply r{};
    if (peers::parse_kdc_reply(reply.data(), reply.size(), &r) != 0) {
        peers::error_reply e{};
        if (peers::parse_error_reply(reply.data(), reply.size(), &e) == 0)
            return static_cast<int>(e.code);
        return -1;
    }
    peers::reply_part p{};
    if (peers::open_reply_part(r.cipher.data(), r.cipher.size(), r.little, key, &p) != 0)
        return -1;
    *out = credential{p.session, p.service, p.sinstance, p.srealm, p.lifetime, p.kvno, p.ticket};
    if (kdc_time)
        *kdc_time = p.kdc_time;
    return 0;
}

// An application request made with a credential, as the client makes it.
inline bytes application_request(const credential &c, const std::string &name, const std::string &realm,
                                 uint32_t checksum, uint32_t time, const std::string &request_realm = "")
{
    peers::authenticator a{name, "", realm, checksum, 7, time};
    peers::ap_request ap{};
    ap.little = peers::host_little();
    ap.kvno = c.kvno;
    ap.realm = request_realm.empty() ? c.srealm : request_realm;
    ap.ticket = c.ticket;
    EXPECT_EQ(peers::seal_authenticator(a, ap.little, c.session, &ap.authenticator), 0);
    bytes out;
    EXPECT_EQ(peers::build_ap_request(ap, &out), 0);
    return out;
}

inline bytes granting_request(const credential &tgt, const std::string &name, const std::string &realm,
                              const std::string &service, const std::string &sinstance, uint32_t time,
                              uint8_t lifetime = 96)
{
    peers::tgs_request m{};
    bytes ap = application_request(tgt, name, realm, 0, time);
    std::size_t used = 0;
    EXPECT_EQ(peers::parse_ap_request(ap.data(), ap.size(), &m.ap, &used), 0);
    m.time = 0;
    m.lifetime = lifetime;
    m.service = service;
    m.sinstance = sinstance;
    bytes out;
    EXPECT_EQ(peers::build_tgs_request(m, &out), 0);
    return out;
}

}  // namespace peers_test

#endif

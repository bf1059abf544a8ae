// k4kdc: the test KDC. Reads its key database, listens on one UDP address,
// answers each datagram through kdc_answer, and applies the switches that
// concern time and sockets (silence, delay, another source address). Also
// makes a database key from a password read on standard input. The protocol
// lives in kdc.cpp; the command line and the listening run in peer_main.
#include "tools/k4kdc/kdc.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tools/common/keydb.h"
#include "tools/common/ossl_des.h"
#include "tools/common/peer_io.h"
#include "tools/common/peer_main.h"
#include "wipe/wipe.h"

namespace k4kdc {

namespace {

const char USAGE[] =
    "usage: k4kdc --db FILE --listen ADDR:PORT [--silent] [--delay MS] [--reply-from ADDR]\n"
    "             [--other-order] [--error N] [--clock-shift SECONDS] [--wrong-key]\n"
    "             [--truncate N] [--cipher-overrun] [--oversize]\n"
    "             [--reply-time-shift SECONDS] [--reply-instance NAME]\n"
    "       k4kdc --derive-key   (reads the password from standard input)\n"
    "       k4kdc -h|--help\n"
    "       k4kdc --version\n";

using peers::log_line;

struct settings {
    std::string db_path;
    bool have_listen = false;
    ::sockaddr_in listen{};
    bool silent = false;
    long long delay_ms = 0;
    bool have_reply_from = false;
    ::sockaddr_in reply_from{};
    long long clock_shift = 0;
    bool derive_key = false;
    k4kdc::kdc_switches sw;
};

// The password is one line of standard input; its line end is not part of it.
int derive_key()
{
    std::string password;
    // Callers may pass a password without its line end.
    if (!std::getline(std::cin, password) && std::cin.bad()) {
        peers::log_line("cannot read the password from standard input");
        return 1;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    // Nothing before the first line end is no password at all: an empty
    // standard input, or random bytes that begin with a newline byte. Its
    // key would be the same for everybody.
    if (password.empty()) {
        peers::log_line(
            "--derive-key: standard input holds no password (its first line is empty); "
            "give the password as one line, or for a random key hexadecimal text such as "
            "head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \\n'");
        return 1;
    }
    peers::key_block key = peers::ossl_string_to_key(password);
    std::printf("%s\n", peers::hex_key(key).c_str());
    k4::krb_wipe(password.data(), password.size());
    k4::krb_wipe(key.data(), key.size());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

settings parse_options(int argc, char **argv)
{
    settings s;
    int derive = 0;
    const std::vector<peers::peer_option> options = {
        peers::text_option("db", &s.db_path),
        peers::listen_option(&s.listen, &s.have_listen),
        peers::flag_option("silent", &s.silent),
        peers::number_option("delay", 0, 3600000, &s.delay_ms),
        {"reply-from", true,
         [&s](const char *value) {
             s.have_reply_from = true;
             return peers::parse_address(value, &s.reply_from) == 0;
         }},
        peers::flag_option("other-order", &s.sw.other_order),
        peers::number_option("error", 0, 4294967295LL, &s.sw.error_code),
        peers::number_option("clock-shift", -2147483647LL, 2147483647LL, &s.clock_shift),
        peers::flag_option("wrong-key", &s.sw.wrong_key),
        peers::number_option("truncate", 0, 65535, &s.sw.truncate),
        peers::flag_option("cipher-overrun", &s.sw.cipher_overrun),
        peers::flag_option("oversize", &s.sw.oversize),
        peers::number_option("reply-time-shift", -2147483647LL, 2147483647LL, &s.sw.reply_time_shift),
        // A name field holds at most 39 characters.
        {"reply-instance", true,
         [&s](const char *value) {
             s.sw.reply_instance = value;
             return !s.sw.reply_instance.empty() && s.sw.reply_instance.size() <= 39;
         }},
        {"derive-key", false,
         [&](const char *) {
             s.derive_key = true;
             derive++;
             return true;
         }},
    };
    bool any_other = peers::parse_peer_options(argc, argv, options) > derive;
    if (s.derive_key && any_other)
        peers::usage_error("--derive-key takes no other option");
    if (!s.derive_key && (s.db_path.empty() || !s.have_listen))
        peers::usage_error("--db FILE and --listen ADDR:PORT are both needed");
    return s;
}

// The KDC's clock: the host's precise wall clock, the one the clients read,
// shifted as the switch says. time(2) may lag it by a clock tick, and a
// request dated in the second that has just begun would then be judged a
// second nearer: 301 seconds ahead passing for 300.
uint32_t kdc_now(const settings &s)
{
    using namespace std::chrono;
    long long secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(secs + s.clock_shift);
}

int serve(const settings &s, const peers::key_db &db)
{
    int out_fd = -1;
    auto bind_reply_from = [&] {
        if (!s.have_reply_from)
            return 0;
        std::string error;
        out_fd = peers::bind_socket(SOCK_DGRAM, s.reply_from, &error);
        if (out_fd < 0)
            peers::log_line("%s", error.c_str());
        return out_fd < 0 ? 1 : 0;
    };
    // Larger than any request, so an oversized one is seen whole and refused.
    static unsigned char buf[65536];
    auto answer = [&](int fd) {
        ::sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<::sockaddr *>(&from), &fromlen);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                peers::log_line("recvfrom: %s", std::strerror(errno));
            return true;
        }
        std::string peer = peers::endpoint_text(from);
        if (s.silent) {
            peers::log_line("%s %zd bytes: not answered (silent)", peer.c_str(), n);
            return true;
        }
        peers::ip4 addr{};
        std::memcpy(addr.data(), &from.sin_addr, 4);
        peers::bytes reply;
        std::string what;
        k4kdc::kdc_answer(db, buf, static_cast<std::size_t>(n), addr, kdc_now(s), s.sw, &reply, &what);
        if (s.delay_ms > 0 && peers::pause_ms(static_cast<int>(s.delay_ms)) != 0)
            return false;
        if (::sendto(out_fd >= 0 ? out_fd : fd, reply.data(), reply.size(), 0,
                     reinterpret_cast<const ::sockaddr *>(&from), sizeof from) < 0)
            peers::log_line("%s %s: cannot send the answer: %s", peer.c_str(), what.c_str(), std::strerror(errno));
        else
            peers::log_line("%s %s", peer.c_str(), what.c_str());
        return true;
    };
    int status = peers::run_peer(SOCK_DGRAM, s.listen, bind_reply_from, answer);
    if (out_fd >= 0)
        ::close(out_fd);
    return status;
}

// The program, from its command line to its exit status.
int run(int argc, char **argv)
{
    peers::set_program("k4kdc", USAGE);
    settings s = parse_options(argc, argv);
    if (s.derive_key)
        return derive_key();
    peers::key_db db;
    if (int status = peers::load_peer_keys(s.db_path, &db); status != 0)
        return status;
    return serve(s, db);
}

}  // namespace

}  // namespace k4kdc

int main(int argc, char **argv) { return k4kdc::run(argc, argv); }

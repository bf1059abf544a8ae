// k4kdc: the test KDC. Reads its key database, listens on one UDP address,
// answers each datagram through kdc_answer, and applies the switches that
// concern time and sockets (silence, delay, another source address). Also
// makes a database key from a password read on standard input. Owns the
// sockets and the log; the protocol lives in kdc.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/common/keydb.h"
#include "tools/common/ossl_des.h"
#include "tools/common/peer_io.h"
#include "tools/k4kdc/kdc.h"

namespace {

const char USAGE[] =
    "usage: k4kdc --db FILE --listen ADDR:PORT [--silent] [--delay MS] [--reply-from ADDR]\n"
    "             [--other-order] [--error N] [--clock-shift SECONDS] [--wrong-key]\n"
    "             [--truncate N] [--cipher-overrun] [--oversize]\n"
    "             [--reply-time-shift SECONDS]\n"
    "       k4kdc --derive-key   (reads the password from standard input)\n"
    "       k4kdc --help\n";

using k4::log_line;

[[noreturn]] void usage_error() { k4::usage_exit(2); }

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
    k4::kdc_switches sw;
};

// The password is one line of standard input; its line end is not part of it.
int derive_key()
{
    std::string password;
    // An empty standard input is the empty password, as an empty line is:
    // callers pass a password without its line end.
    if (!std::getline(std::cin, password) && std::cin.bad()) {
        log_line("cannot read the password from standard input");
        return 1;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    k4::key_block key = k4::ossl_string_to_key(password);
    std::printf("%s\n", k4::hex_key(key).c_str());
    for (auto &c : password)
        reinterpret_cast<volatile char &>(c) = 0;
    key.fill(0);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

settings parse_options(int argc, char **argv)
{
    enum { DB = 1, LISTEN, SILENT, DELAY, REPLY_FROM, OTHER_ORDER, ERROR, CLOCK_SHIFT, WRONG_KEY,
           TRUNCATE, CIPHER_OVERRUN, OVERSIZE, REPLY_TIME_SHIFT, DERIVE_KEY, HELP };
    static const option longopts[] = {
        {"db", required_argument, nullptr, DB},
        {"listen", required_argument, nullptr, LISTEN},
        {"silent", no_argument, nullptr, SILENT},
        {"delay", required_argument, nullptr, DELAY},
        {"reply-from", required_argument, nullptr, REPLY_FROM},
        {"other-order", no_argument, nullptr, OTHER_ORDER},
        {"error", required_argument, nullptr, ERROR},
        {"clock-shift", required_argument, nullptr, CLOCK_SHIFT},
        {"wrong-key", no_argument, nullptr, WRONG_KEY},
        {"truncate", required_argument, nullptr, TRUNCATE},
        {"cipher-overrun", no_argument, nullptr, CIPHER_OVERRUN},
        {"oversize", no_argument, nullptr, OVERSIZE},
        {"reply-time-shift", required_argument, nullptr, REPLY_TIME_SHIFT},
        {"derive-key", no_argument, nullptr, DERIVE_KEY},
        {"help", no_argument, nullptr, HELP},
        {nullptr, 0, nullptr, 0},
    };
    settings s;
    bool any_other = false;
    opterr = 0;
    int ch;
    while ((ch = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        any_other = any_other || (ch != DERIVE_KEY && ch != HELP);
        switch (ch) {
        case DB:
            s.db_path = optarg;
            break;
        case LISTEN:
            if (k4::parse_listen(optarg, &s.listen) != 0)
                usage_error();
            s.have_listen = true;
            break;
        case SILENT:
            s.silent = true;
            break;
        case DELAY:
            if (k4::parse_number(optarg, 0, 3600000, &s.delay_ms) != 0)
                usage_error();
            break;
        case REPLY_FROM:
            if (k4::parse_address(optarg, &s.reply_from) != 0)
                usage_error();
            s.have_reply_from = true;
            break;
        case OTHER_ORDER:
            s.sw.other_order = true;
            break;
        case ERROR:
            if (k4::parse_number(optarg, 0, 4294967295LL, &s.sw.error_code) != 0)
                usage_error();
            break;
        case CLOCK_SHIFT:
            if (k4::parse_number(optarg, -2147483647LL, 2147483647LL, &s.clock_shift) != 0)
                usage_error();
            break;
        case WRONG_KEY:
            s.sw.wrong_key = true;
            break;
        case TRUNCATE:
            if (k4::parse_number(optarg, 0, 65535, &s.sw.truncate) != 0)
                usage_error();
            break;
        case CIPHER_OVERRUN:
            s.sw.cipher_overrun = true;
            break;
        case OVERSIZE:
            s.sw.oversize = true;
            break;
        case REPLY_TIME_SHIFT:
            if (k4::parse_number(optarg, -2147483647LL, 2147483647LL, &s.sw.reply_time_shift) != 0)
                usage_error();
            break;
        case DERIVE_KEY:
            s.derive_key = true;
            break;
        case HELP:
            k4::usage_exit(0);
        default:
            usage_error();
        }
    }
    if (optind != argc)
        usage_error();
    if (s.derive_key ? any_other : (s.db_path.empty() || !s.have_listen))
        usage_error();
    return s;
}

// The KDC's clock: the host's, shifted as the switch says.
uint32_t kdc_now(const settings &s)
{
    return static_cast<uint32_t>(static_cast<long long>(std::time(nullptr)) + s.clock_shift);
}

int serve(const settings &s, const k4::key_db &db)
{
    std::string error;
    int fd = k4::bind_socket(SOCK_DGRAM, s.listen, &error);
    if (fd < 0) {
        log_line("%s", error.c_str());
        return 1;
    }
    int out_fd = fd;
    if (s.have_reply_from) {
        out_fd = k4::bind_socket(SOCK_DGRAM, s.reply_from, &error);
        if (out_fd < 0) {
            log_line("%s", error.c_str());
            return 1;
        }
    }
    if (k4::install_stop_handlers() != 0) {
        log_line("cannot install the signal handlers: %s", std::strerror(errno));
        return 1;
    }
    k4::announce_listening(fd);

    // Larger than any request, so an oversized one is seen whole and refused.
    static unsigned char buf[65536];
    while (k4::wait_readable(fd, -1) == 1) {
        ::sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<::sockaddr *>(&from), &fromlen);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                log_line("recvfrom: %s", std::strerror(errno));
            continue;
        }
        std::string peer = k4::endpoint_text(from);
        if (s.silent) {
            log_line("%s %zd bytes: not answered (silent)", peer.c_str(), n);
            continue;
        }
        k4::ip4 addr{};
        std::memcpy(addr.data(), &from.sin_addr, 4);
        k4::bytes reply;
        std::string what;
        k4::kdc_answer(db, buf, static_cast<std::size_t>(n), addr, kdc_now(s), s.sw, &reply, &what);
        if (s.delay_ms > 0 && k4::pause_ms(static_cast<int>(s.delay_ms)) != 0)
            break;
        if (::sendto(out_fd, reply.data(), reply.size(), 0, reinterpret_cast<const ::sockaddr *>(&from),
                     sizeof from) < 0)
            log_line("%s %s: cannot send the answer: %s", peer.c_str(), what.c_str(), std::strerror(errno));
        else
            log_line("%s %s", peer.c_str(), what.c_str());
    }
    log_line("stopping");
    ::close(fd);
    if (out_fd != fd)
        ::close(out_fd);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    k4::set_program("k4kdc", USAGE);
    settings s = parse_options(argc, argv);
    if (s.derive_key)
        return derive_key();
    k4::key_db db;
    std::string error;
    if (k4::load_key_db(s.db_path, &db, &error) != 0) {
        log_line("%s", error.c_str());
        return 1;
    }
    return serve(s, db);
}

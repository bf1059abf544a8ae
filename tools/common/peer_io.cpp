/* see peer_io.h */
#include "tools/common/peer_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <k4/version.h>

namespace peers {

// Log, option parsing, socket and wait helpers over plain POSIX calls. A stop travels from the
// signal handler, through a flag and a byte in the stop pipe, to wait_readable; read_exact and
// pause_ms are built on it and so end early with -1. The byte is not read back, so the pipe stays
// readable and later waits end too. Program name, usage, flag and pipe are process-wide state:
// set_program belongs before the first log line, install_stop_handlers before waits that a signal
// should end.
static const char *program_name = "peer";
static const char *program_usage = "";

// Keeps the pointers, not copies: both strings must outlive every later log_line and usage_exit.
void set_program(const char *name, const char *usage)
{
    program_name = name;
    program_usage = usage;
}

void log_line(const char *fmt, ...)
{
    // The whole line in one write, so that the lines of processes serving
    // connections side by side never mix.
    char line[2048];
    int n = std::snprintf(line, sizeof line, "%s: ", program_name);
    va_list ap;
    va_start(ap, fmt);
    int body = std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the text would have had uncut, so len can pass the buffer's end
    // until the clamp below holds it at 2046, leaving room for the newline.
    std::size_t len = static_cast<std::size_t>(n) + (body < 0 ? 0 : static_cast<std::size_t>(body));
    if (len > sizeof line - 2)
        len = sizeof line - 2;  // a longer line is cut, never lost
    line[len++] = '\n';
    std::fflush(stderr);
    for (std::size_t done = 0; done < len;) {
        ssize_t w = ::write(STDERR_FILENO, line + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
}

void usage_exit(int status)
{
    std::fputs(program_usage, status == 0 ? stdout : stderr);
    std::exit(status);
}

void version_exit()
{
    std::printf("%s %s\n", program_name, K4_SUITE_VERSION_TEXT);
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

int parse_number(const char *s, long long min, long long max, long long *out)
{
    if (!s || !*s)
        return -1;
    // strtoll reports overflow only through errno, so it is cleared first. Trailing text shows in
    // end: "12x" stops at the x and is refused.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return -1;
    *out = v;
    return 0;
}

int parse_address(const char *s, ::sockaddr_in *out)
{
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!s || ::inet_pton(AF_INET, s, &a.sin_addr) != 1)
        return -1;
    *out = a;
    return 0;
}

int parse_listen(const char *s, ::sockaddr_in *out)
{
    if (!s)
        return -1;
    const char *colon = std::strrchr(s, ':');
    if (!colon || colon == s)
        return -1;
    std::string host(s, colon);
    long long port = 0;
    ::sockaddr_in a{};
    if (parse_address(host.c_str(), &a) != 0 || parse_number(colon + 1, 0, 65535, &port) != 0)
        return -1;
    a.sin_port = htons(static_cast<uint16_t>(port));
    *out = a;
    return 0;
}

std::string endpoint_text(const ::sockaddr_in &a)
{
    char host[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

int bind_socket(int type, const ::sockaddr_in &addr, std::string *error)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Lets a restarted stream server bind while connections of the previous run are still in
    // TIME_WAIT.
    int one = 1;
    if (type == SOCK_STREAM)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The error text is built before close, which could change errno.
    if (::bind(fd, reinterpret_cast<const ::sockaddr *>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        *error = "cannot listen on " + endpoint_text(addr) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void announce_listening(int fd)
{
    ::sockaddr_in a{};
    // Asks the kernel for the address, since a bind to port 0 leaves the choice of port to it.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<::sockaddr *>(&a), &len);
    std::printf("listening on %s\n", endpoint_text(a).c_str());
    // Into a pipe stdout is block-buffered; unflushed, the line would not reach a process waiting
    // for it.
    std::fflush(stdout);
}

// The handler writes one byte here; every wait also watches the read end,
// so a stop wakes it at once.
static int stop_pipe[2] = {-1, -1};
static volatile std::sig_atomic_t stopping = 0;

// Keeps to what a signal handler may do: set the flag, write a byte. The flag goes first, so a
// wait woken by the byte finds it set. errno is restored because the handler can run between a
// failed call and the test of its errno.
static void on_stop(int)
{
    int saved = errno;
    stopping = 1;
    if (stop_pipe[1] >= 0) {
        char b = 1;
        ssize_t r = ::write(stop_pipe[1], &b, 1);
        (void)r;
    }
    errno = saved;
}

int install_stop_handlers()
{
    // A second call keeps the existing pipe. Non-blocking, so that a full pipe cannot hang the
    // handler.
    if (stop_pipe[0] < 0 && ::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGTERM, &sa, nullptr) != 0 || ::sigaction(SIGINT, &sa, nullptr) != 0)
        return -1;
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

void drop_stop_handlers()
{
    // Default actions come back before the pipe closes; otherwise the handler could write to a
    // closed or reused descriptor.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    for (int &end : stop_pipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

bool stop_requested() { return stopping != 0; }

int wait_readable(int fd, int timeout_ms)
{
    for (;;) {
        // Catches a stop that came before the call. One that lands between this test and poll has
        // left its byte in the pipe, so poll returns at once.
        if (stopping)
            return -1;
        ::pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        int n = ::poll(p, stop_pipe[0] >= 0 ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || stopping)
            return -1;
        if (n == 0)
            return 0;
        // Any event counts, hang-up and error included; the caller's next read then meets the end
        // or the error.
        if (p[0].revents)
            return 1;
    }
}

int ms_until(std::chrono::steady_clock::time_point end)
{
    auto now = std::chrono::steady_clock::now();
    // Compared as time points: a cast to whole milliseconds truncates toward
    // zero, so a moment just past `end` would still count as 1 ms to go.
    if (now >= end)
        return 0;
    // With 250.4 ms left the cast gives 250 and the result is 251; very long waits are held at the
    // largest int.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    // Rounded up, so that a wait never ends before `end`.
    return left > 2147483646 ? 2147483647 : static_cast<int>(left) + 1;
}

int pause_ms(int ms)
{
    if (stop_pipe[0] < 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return stopping ? -1 : 0;
    }
    // Waiting on the stop pipe alone: only a stop ends it early.
    return wait_readable(stop_pipe[0], ms) == 0 ? 0 : -1;
}

long read_exact(int fd, void *buf, std::size_t n, int timeout_ms)
{
    // One deadline for the whole read: with a limit of 5000 ms and 3000 already spent, the next
    // wait gets about 2000.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t got = 0;
    auto *p = static_cast<unsigned char *>(buf);
    while (got < n) {
        if (wait_readable(fd, ms_until(end)) != 1)
            return -1;
        ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // The peer closed: the count returned is short of n, which callers must compare.
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

int write_all(int fd, const void *buf, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(buf);
    while (n > 0) {
        // send may take only part, hence the loop. MSG_NOSIGNAL turns a closed peer into an error
        // return even where SIGPIPE is not ignored. There is no time limit, and a stop does not
        // end the loop, as an interrupted send is retried.
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return 0;
}

}  // namespace peers

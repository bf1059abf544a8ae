// What both peers need of the host around the protocol: the log, option values
// (numbers, ADDR:PORT), sockets bound on one address, the single
// "listening on" line, a stop on SIGTERM or SIGINT that wakes every wait,
// and exact reads and writes with a time limit. Owns the stop pipe. Knows
// nothing of Kerberos. Used by k4kdc and quendeld.
#ifndef K4_TOOLS_COMMON_PEER_IO_H
#define K4_TOOLS_COMMON_PEER_IO_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <netinet/in.h>

namespace peers {

// The program's name for log lines, and its usage text.
void set_program(const char *name, const char *usage);
// One log line on standard error, "NAME: " before it, flushed.
__attribute__((format(printf, 1, 2))) void log_line(const char *fmt, ...);
// The usage on standard output with status 0 (--help), or on standard error
// with status 2 (a wrong command line).
[[noreturn]] void usage_exit(int status);
// "NAME (quendel suite) VERSION" on standard output, status 0 (--version).
[[noreturn]] void version_exit();

// A decimal number in [min, max], the whole text: 0, or -1.
[[nodiscard]] int parse_number(const char *s, long long min, long long max, long long *out);
// "A.B.C.D:PORT" (PORT 0 to 65535) into an address: 0, or -1.
[[nodiscard]] int parse_listen(const char *s, ::sockaddr_in *out);
// A dotted quad alone: 0, or -1.
[[nodiscard]] int parse_address(const char *s, ::sockaddr_in *out);
std::string endpoint_text(const ::sockaddr_in &a);

// Creates a socket of `type` (SOCK_DGRAM, SOCK_STREAM) bound on `addr`,
// listening for a stream. The descriptor, or -1 with *error set.
int bind_socket(int type, const ::sockaddr_in &addr, std::string *error);
// Writes "listening on ADDR:PORT" with the bound port to standard output and
// flushes it.
void announce_listening(int fd);

// Installs the handlers of SIGTERM and SIGINT (and ignores SIGPIPE). 0, or -1.
[[nodiscard]] int install_stop_handlers();
bool stop_requested();
// In a child forked to serve one connection: SIGTERM and SIGINT end it as
// they end any program, and no wait watches the parent's stop pipe (a byte
// the parent's handler writes there would wake every child for good).
void drop_stop_handlers();
// Waits until fd is readable: 1; after timeout_ms (negative: no limit): 0;
// when a stop is requested or the wait fails: -1.
int wait_readable(int fd, int timeout_ms);
// The milliseconds from now until `end`, for a wait that must be over by
// then: 0 once it has passed.
int ms_until(std::chrono::steady_clock::time_point end);
// Sleeps ms milliseconds: 0, or -1 when a stop cut it short.
int pause_ms(int ms);

// Reads exactly n bytes from a stream within timeout_ms in all, however the
// bytes trickle in: n, or the count that came before the peer closed, or -1
// on an error, a time-out or a stop.
long read_exact(int fd, void *buf, std::size_t n, int timeout_ms);
// Writes all n bytes: 0, or -1.
[[nodiscard]] int write_all(int fd, const void *buf, std::size_t n);

}  // namespace peers

#endif

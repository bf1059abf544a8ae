// What the two peers' main programs share around their protocols: the
// command line read against a table of options, the key file loaded with its
// failure logged, and the run of a listening socket (bind, stop handlers,
// the "listening on" line, a call each time it is readable, until a stop).
// Knows nothing of what a peer answers. Used by k4kdc and quendeld.
#ifndef K4_TOOLS_COMMON_PEER_MAIN_H
#define K4_TOOLS_COMMON_PEER_MAIN_H

#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "tools/common/keydb.h"

namespace peers {

// One long option: its name without the dashes, whether it takes a value,
// and what it does with it (the value is nullptr for an option without
// one). `apply` returns false to reject the value.
struct peer_option {
    const char *name;
    bool takes_value;
    std::function<bool(const char *value)> apply;
};

// The usual kinds: a switch that sets *flag; a decimal number in [min, max];
// a text taken as it stands; --listen ADDR:PORT, setting *seen.
peer_option flag_option(const char *name, bool *flag);
peer_option number_option(const char *name, long long min, long long max, long long *out);
peer_option text_option(const char *name, std::string *out);
peer_option listen_option(::sockaddr_in *out, bool *seen);

// Reads the command line against `options`, -h/--help and --version, in any
// order. --help prints the usage on standard output and exits 0 when it is
// reached, --version the version line;
// an unknown option, a missing or rejected value, or a stray argument is
// named in a log line ("k4kdc: unknown option --bogus"), then the usage goes
// to standard error and the status is 2. Returns how many options were
// applied.
int parse_peer_options(int argc, char **argv, const std::vector<peer_option> &options);

// A wrong command line: the log line, the usage on standard error, status 2.
[[noreturn, gnu::format(printf, 1, 2)]] void usage_error(const char *fmt, ...);

// Loads the key file at `path` into *db: 0, or 1 (the exit status) once the
// reason has been logged.
[[nodiscard]] int load_peer_keys(const std::string &path, key_db *db);

// Binds a socket of `type` (SOCK_DGRAM, SOCK_STREAM) on `listen`; then
// `prepare` (when given) makes whatever else must exist before the peer is
// announced, 0 or nonzero after logging a failure; installs the stop
// handlers and writes the "listening on" line. From then on `ready` is
// called with the socket each time it is readable, until a stop is requested
// or `ready` returns false; then "stopping" is logged, the socket closed and
// 0 returned. A start that fails is logged and returns 1.
int run_peer(int type, const ::sockaddr_in &listen, const std::function<int()> &prepare,
             const std::function<bool(int fd)> &ready);

}  // namespace peers

#endif

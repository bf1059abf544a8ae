// A replay cache that every server of one service shares, on several hosts
// at once, kept in Redis: the library libk4redis beside libk4, so that a
// program that does not use it does not link hiredis. Its check is a
// krb_replay_check (server.h): hand it to krb_set_replay_cache with the
// cache it was opened for.
//
// Each accepted authenticator becomes one key, written with one command,
// `SET key 1 NX EX seconds`: of two hosts racing on the same authenticator
// Redis lets exactly one create the key, and the other learns it existed.
// The key is the prefix, the service's principal and the entry's digest
// (32 bytes, binary): nothing else a client sent reaches Redis, and two
// services can share one Redis. The key lives for as long as any host of
// the farm could still accept the authenticator: the skew window past its
// time, plus the clock spread allowed between the hosts.
//
// Fail closed: when Redis cannot be reached, does not answer within the
// deadline or answers with an error, the request is refused with
// K4_REPLAY_UNAVAILABLE and krb_redis_why says what happened. The
// connection is dropped then and made anew on the next request, so a server
// serves again on its first request after Redis is back.
//
// The connection is made on the first check, not at open, and belongs to
// the process that made it: after a fork the child's first check makes a
// connection of its own (a hiredis connection must never be shared by two
// processes). A writing program must ignore SIGPIPE, as any program with
// sockets does: Redis closing the connection under a write raises it.
// One thread, as the rest of the library.
#ifndef K4_REDIS_REDIS_CACHE_H
#define K4_REDIS_REDIS_CACHE_H

#include <cstddef>
#include <cstdint>

#include "kerberos/server.h"

namespace k4 {

constexpr int K4_REDIS_DEFAULT_TIMEOUT_MS = 50;
// Seconds the hosts' clocks may differ from one another, beyond the skew
// window each allows its clients.
constexpr uint32_t K4_REDIS_DEFAULT_CLOCK_SPREAD = 60;
constexpr int K4_REDIS_DEFAULT_PORT = 6379;
// The longest text of krb_redis_why and of open's refusal, its zero byte
// included.
constexpr std::size_t K4_REDIS_WHY_LEN = 256;

struct redis_cache_settings {
    // redis://HOST[:PORT] (HOST a name, an IPv4 address or [an IPv6
    // address]; PORT by default 6379) or unix:PATH. No password in it: a
    // command line is for anyone on the host to read. A HOST name is looked
    // up by the host's resolver at each connect, which the deadline does
    // not bound: a farm names its Redis by address.
    const char *address = nullptr;
    // The principal whose requests the cache holds (the service key's).
    const char *service = nullptr;
    const char *instance = nullptr;
    const char *realm = nullptr;
    // The deadline of the connect and of each command, in milliseconds
    // (1 to 60000).
    int timeout_ms = K4_REDIS_DEFAULT_TIMEOUT_MS;
    // The ACL user to log in as; null for Redis's default user.
    const char *user = nullptr;
    // A file whose first line is the password; null for none. It is judged
    // as a key file is: the server's user's (or root's), that others than
    // its owner may not write and others may not read.
    const char *password_file = nullptr;
    // The start of every key this cache writes.
    const char *prefix = "k4replay";
    uint32_t clock_spread = K4_REDIS_DEFAULT_CLOCK_SPREAD;
};

struct redis_cache;

// Checks the settings and reads the password file; makes no connection.
// 0 with *out the cache, and in why "" or a warning worth logging (a
// password file its group may read); KFAILURE when an address, a name, the
// timeout or the password file is not as above, with the reason in why
// (why_len bytes, at most K4_REDIS_WHY_LEN are used). The password is kept
// in the cache only, wiped at close, and appears in no text.
[[nodiscard]] int krb_redis_open(const redis_cache_settings *settings, redis_cache **out, char *why,
                                 std::size_t why_len);

// The krb_replay_check over Redis, `cache` the redis_cache: 0 when the
// entry's key was absent (it is now written), RD_AP_REPEAT when it was
// there, K4_REPLAY_UNAVAILABLE when Redis could not say in time.
[[nodiscard]] int krb_redis_check(const replay_entry *entry, uint32_t now, void *cache);

// Connects (when not connected) and asks Redis for a PING: 0, or
// K4_REPLAY_UNAVAILABLE. For a server's start, to say at once whether Redis
// can be reached.
[[nodiscard]] int krb_redis_ping(redis_cache *cache);

// Why the last check or ping refused: the address, and Redis's error or
// what the connection met ("" after a success). Outside bytes of Redis's
// answer are shown as \xNN.
const char *krb_redis_why(const redis_cache *cache);

// Closes the connection (when this process made it: it asks Redis to close
// it first, waiting up to the deadline, so that the closed connection's
// TIME_WAIT stays on Redis's side and takes none of this host's ports),
// wipes the password and frees the cache. A null cache is ignored. A
// process that connects for each client (a worker forked for it) calls it
// before it ends: otherwise each connection holds one of the host's some
// 28,000 ports towards Redis for a minute.
void krb_redis_close(redis_cache *cache);

}  // namespace k4

#endif

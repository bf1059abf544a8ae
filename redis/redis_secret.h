// The password that the shared replay cache logs in to Redis with, from a
// file judged as key files are (kerberos/key_file.h): on the descriptor it
// is read from, owned by the server's user (or root), that others than its
// owner may not write and others may not read. Used by redis_cache.cpp; the
// library's own.
#ifndef K4_REDIS_REDIS_SECRET_H
#define K4_REDIS_REDIS_SECRET_H

#include <cstddef>
#include <string>

namespace k4 {

// Redis's own limit is far larger; a password file of more than this is a
// file named by mistake.
constexpr std::size_t REDIS_PASSWORD_MAX = 512;

struct redis_password {
    char text[REDIS_PASSWORD_MAX];
    std::size_t length;
};

// The first line of the file at path (its line end, \n or \r\n, left out)
// into *out: true, with *warning "" or, for a file its group may read, what
// to change; false with the reason in *why (naming the file, its owner or
// mode and what mends it, never the file's bytes) when the file is not one
// a key may be taken from, or its first line is empty or longer than
// REDIS_PASSWORD_MAX - 1 bytes. Every byte read but the password is wiped,
// and on a refusal the password too.
bool read_redis_password(const char *path, redis_password *out, std::string *why, std::string *warning);

}  // namespace k4

#endif

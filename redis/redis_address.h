// Where the shared replay cache's Redis is: the text of a setting
// (redis://HOST[:PORT] or unix:PATH) taken apart, with the reason in words
// when it is not one of those. Used by redis_cache.cpp; the library's own.
#ifndef K4_REDIS_REDIS_ADDRESS_H
#define K4_REDIS_REDIS_ADDRESS_H

#include <string>

namespace k4 {

struct redis_address {
    bool unix_socket = false;
    std::string host;  // or the socket's path
    int port = 0;
};

// Takes the address apart into *out: true, or false with the reason in *why.
bool parse_redis_address(const char *text, redis_address *out, std::string *why);

// The address as the log shows it: redis://HOST:PORT or unix:PATH.
std::string redis_address_text(const redis_address &a);

}  // namespace k4

#endif

/* see redis_address.h */
#include "redis/redis_address.h"

#include <cstring>

namespace k4 {

namespace {

constexpr char REDIS_SCHEME[] = "redis://";
constexpr char TLS_SCHEME[] = "rediss://";
constexpr char UNIX_SCHEME[] = "unix:";
constexpr int DEFAULT_PORT = 6379;

bool starts_with(const std::string &s, const char *head) { return s.compare(0, std::strlen(head), head) == 0; }

bool all_digits(const std::string &s)
{
    if (s.empty() || s.size() > 5)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A host name or IPv4 address: letters, digits, dots and dashes.
bool plain_host(const std::string &s)
{
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    return !s.empty();
}

bool ipv6_text(const std::string &s)
{
    for (char c : s)
        if (!((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.'))
            return false;
    return s.find(':') != std::string::npos;
}

// HOST[:PORT] after the scheme, HOST possibly [an IPv6 address].
bool host_and_port(const std::string &rest, redis_address *out, std::string *why)
{
    std::size_t host_end;
    if (!rest.empty() && rest[0] == '[') {
        host_end = rest.find(']');
        if (host_end == std::string::npos || !ipv6_text(rest.substr(1, host_end - 1))) {
            *why = "an IPv6 address stands in brackets: redis://[ADDRESS]:PORT";
            return false;
        }
        out->host = rest.substr(1, host_end - 1);
        host_end++;
    } else {
        host_end = rest.find(':');
        out->host = rest.substr(0, host_end);
        if (!plain_host(out->host)) {
            *why = "the host is a name or an address, nothing after it but :PORT";
            return false;
        }
    }
    out->port = DEFAULT_PORT;
    if (host_end >= rest.size())
        return true;
    std::string port = rest.substr(host_end + 1);
    if (rest[host_end] != ':' || !all_digits(port) || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        *why = "the port after the host is a number from 1 to 65535";
        return false;
    }
    out->port = std::stoi(port);
    return true;
}

}  // namespace

/* see redis_address.h */
bool parse_redis_address(const char *text, redis_address *out, std::string *why)
{
    std::string s = text != nullptr ? text : "";
    *out = redis_address{};
    if (starts_with(s, TLS_SCHEME)) {
        *why =
            "TLS (rediss://) is not available: this build's hiredis has no TLS; reach Redis over loopback, a "
            "Unix socket or a tunnel";
        return false;
    }
    if (starts_with(s, UNIX_SCHEME)) {
        out->unix_socket = true;
        out->host = s.substr(std::strlen(UNIX_SCHEME));
        if (out->host.empty() || out->host[0] != '/') {
            *why = "a Unix socket is named by its absolute path: unix:/PATH";
            return false;
        }
        return true;
    }
    if (!starts_with(s, REDIS_SCHEME)) {
        *why = "the address is redis://HOST[:PORT] or unix:/PATH";
        return false;
    }
    std::string rest = s.substr(std::strlen(REDIS_SCHEME));
    if (rest.find('@') != std::string::npos) {
        *why = "no password in the address, where anyone on the host can read it: put it in a password file";
        return false;
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    return host_and_port(rest, out, why);
}

/* see redis_address.h */
std::string redis_address_text(const redis_address &a)
{
    if (a.unix_socket)
        return UNIX_SCHEME + a.host;
    std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    return REDIS_SCHEME + host + ":" + std::to_string(a.port);
}

}  // namespace k4

// Loopback addresses and free ports for the end-to-end tests, which run in
// parallel: each site takes random 127.a.b.c addresses and ports that are
// free on all of them when asked. Nothing here holds a port; the caller
// binds it and asks again when another process took it first. Also the
// reading of a peer's whole answer on a connection.
#include "support/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace k4test {

namespace {

std::mt19937 &generator()
{
    static std::mt19937 g{std::random_device{}()};
    return g;
}

// A socket bound to address:port (port 0: any), or -1.
int bound_socket(int type, const std::string &address, uint16_t port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t free_port(int type, const std::vector<std::string> &addresses)
{
    if (addresses.empty())
        return 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int first = bound_socket(type, addresses[0], 0);
        if (first < 0)
            return 0;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(first, reinterpret_cast<sockaddr *>(&a), &len);
        uint16_t port = ntohs(a.sin_port);
        std::vector<int> held{first};
        bool all = true;
        for (std::size_t i = 1; i < addresses.size() && all; ++i) {
            int fd = bound_socket(type, addresses[i], port);
            all = fd >= 0;
            if (all)
                held.push_back(fd);
        }
        for (int fd : held)
            close(fd);
        if (all)
            return port;
    }
    return 0;
}

}  // namespace

uint16_t free_udp_port(const std::vector<std::string> &addresses) { return free_port(SOCK_DGRAM, addresses); }

uint16_t free_tcp_port(const std::vector<std::string> &addresses) { return free_port(SOCK_STREAM, addresses); }

std::string fresh_loopback_address()
{
    static std::set<std::string> given;
    std::uniform_int_distribution<int> a(1, 254), b(0, 255), c(2, 254);
    for (;;) {
        std::string s = "127." + std::to_string(a(generator())) + "." + std::to_string(b(generator())) + "." +
                        std::to_string(c(generator()));
        if (given.insert(s).second)
            return s;
    }
}

std::vector<unsigned char> read_to_end(int fd)
{
    std::vector<unsigned char> got;
    unsigned char buf[1024];
    ssize_t k;
    while ((k = ::read(fd, buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + k);
    return got;
}

}  // namespace k4test

/* see fixture.h */
#include "fixture.h"

#include "kerberos/krb.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace kdcx {

// Counts the entries of /proc/self/fd, all or only the sockets, leaving out
// the descriptor of the listing itself.
static int count_fds(bool sockets_only)
{
    int n = 0;
    DIR *d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    const std::string own = std::to_string(::dirfd(d));
    while (struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' || own == e->d_name)
            continue;
        if (sockets_only) {
            char target[64];
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
            if (len < 0 || std::string(target, size_t(len)).rfind("socket:", 0) != 0)
                continue;
        }
        ++n;
    }
    ::closedir(d);
    return n;
}

int open_fds() { return count_fds(false); }

int open_sockets() { return count_fds(true); }

// ----------------------------------------------------------- responders

unsigned char reply_byte(int r, int i) { return static_cast<unsigned char>((r * 37 + i * 11 + i / 256) & 0xff); }

static struct ::sockaddr_in host_addr(const std::array<unsigned char, 4> &a, uint16_t port)
{
    struct ::sockaddr_in s;
    std::memset(&s, 0, sizeof s);
    s.sin_family = AF_INET;
    s.sin_port = htons(port);
    std::memcpy(&s.sin_addr.s_addr, a.data(), 4);
    return s;
}

responders::responders(std::vector<std::vector<action>> scripts)
    : scripts_(std::move(scripts)), next_(scripts_.size(), 0)
{
    std::random_device rd;
    std::mt19937 gen(rd());
    const int n = static_cast<int>(scripts_.size());
    for (int attempt = 0; attempt < 50 && !ok_; ++attempt) {
        for (int fd : fds_)
            ::close(fd);
        fds_.clear();
        // 127.a.b.c with room for n consecutive last bytes.
        base_ = {127, static_cast<unsigned char>(1 + gen() % 250), static_cast<unsigned char>(gen() % 256),
                 static_cast<unsigned char>(1 + gen() % (250 - n))};
        port_ = 0;
        bool all = true;
        for (int i = 0; i < n && all; ++i) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            auto a = address_bytes(i);
            struct ::sockaddr_in s = host_addr(a, port_);
            if (fd < 0 || ::bind(fd, reinterpret_cast<struct ::sockaddr *>(&s), sizeof s) < 0) {
                if (fd >= 0)
                    ::close(fd);
                all = false;
                break;
            }
            if (i == 0) {
                socklen_t sl = sizeof s;
                ::getsockname(fd, reinterpret_cast<struct ::sockaddr *>(&s), &sl);
                port_ = ntohs(s.sin_port);
            }
            fds_.push_back(fd);
        }
        ok_ = all;
    }
    if (ok_)
        thread_ = std::thread([this] { run(); });
}

responders::~responders()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int fd : fds_)
        ::close(fd);
}

std::array<unsigned char, 4> responders::address_bytes(int i) const
{
    auto a = base_;
    a[3] = static_cast<unsigned char>(a[3] + i);
    return a;
}

std::string responders::address(int i) const
{
    auto a = address_bytes(i);
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::vector<arrival> responders::arrivals() const
{
    std::lock_guard<std::mutex> g(mu_);
    return arrivals_;
}

std::vector<int> responders::order() const
{
    std::vector<int> o;
    for (const arrival &a : arrivals())
        o.push_back(a.responder);
    return o;
}

void responders::run()
{
    const size_t n = fds_.size();
    std::vector<struct pollfd> polls(n);
    for (size_t i = 0; i < n; ++i)
        polls[i] = {fds_[i], POLLIN, 0};
    while (!stop_) {
        ::poll(polls.data(), n, 10);
        auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i) {
            if (!(polls[i].revents & POLLIN))
                continue;
            unsigned char buf[4096];
            struct ::sockaddr_in peer;
            socklen_t pl = sizeof peer;
            ssize_t got = ::recvfrom(fds_[i], buf, sizeof buf, 0, reinterpret_cast<struct ::sockaddr *>(&peer), &pl);
            if (got < 0)
                continue;
            std::lock_guard<std::mutex> g(mu_);
            arrivals_.push_back({static_cast<int>(i), now, std::string(reinterpret_cast<char *>(buf), size_t(got))});
            if (next_[i] >= scripts_[i].size())
                continue;
            action a = scripts_[i][next_[i]++];
            if (a.kind == action::silent)
                continue;
            pending p;
            p.due = now + std::chrono::milliseconds(a.delay_ms);
            p.from = a.from < 0 ? static_cast<int>(i) : a.from;
            p.size = a.size;
            std::memcpy(p.to.data(), &peer, sizeof peer);
            pending_.push_back(p);
        }
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            std::vector<unsigned char> bytes(static_cast<size_t>(it->size));
            for (int k = 0; k < it->size; ++k)
                bytes[static_cast<size_t>(k)] = reply_byte(it->from, k);
            struct ::sockaddr_in to;
            std::memcpy(&to, it->to.data(), sizeof to);
            ::sendto(fds_[static_cast<size_t>(it->from)], bytes.data(), bytes.size(), 0,
                     reinterpret_cast<struct ::sockaddr *>(&to), sizeof to);
            it = pending_.erase(it);
        }
    }
}

// ---------------------------------------------------------------- world

static std::string hosts_table(const responders &r, int n)
{
    std::string t = "# the test KDCs\n";
    for (int i = 0; i < n; ++i)
        t += r.address(i) + "\tKDC" + std::to_string(i + 1) + ".Test.Local kdc" + std::to_string(i + 1) +
             (i == 0 ? " kerberos\n" : "\n");
    return t;
}

world::world(std::vector<std::vector<action>> scripts)
    : kdcs_(scripts),
      conf_env_("KRB_CONF", (dir_.path() + "/krb.conf").c_str()),
      hosts_env_("KRB_HOSTS", dir_.write("hosts", hosts_table(kdcs_, static_cast<int>(scripts.size()))).c_str()),
      services_env_("KRB_SERVICES",
                    dir_.write("services", "kerberos\t" + std::to_string(kdcs_.port()) + "/udp\n").c_str())
{
    k4::krb_udp_port = 0;
}

void world::conf(const std::string &text) { dir_.write("krb.conf", text); }

}  // namespace kdcx

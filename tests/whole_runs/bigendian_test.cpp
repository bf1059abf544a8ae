// The client of a big-endian host against the peers of this (little-endian)
// one: the ticket-granting path, the cached-ticket path, a ticket area shared
// with the native programs, and the byte-order mark of the requests it sends.
// The target's client comes from K4_TARGET_CLIENT, a command line such as
// "qemu-s390x -L /usr/s390x-linux-gnu build-s390x/bin/quendel-client"
// (scripts/bigendian.sh sets it); without it the cases are skipped. The
// marks are checked for the native client as well, which always runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

#include "whole_runs/whole_run.h"

namespace {

using wholerun::whole_run_site;

// The target's client as launcher + program; empty when not configured.
std::vector<std::string> target_client()
{
    const char *cmd = std::getenv("K4_TARGET_CLIENT");
    return cmd == nullptr ? std::vector<std::string>{} : wholerun::words(cmd);
}

k4test::run_result run_target(whole_run_site &s)
{
    std::vector<std::string> cmd = target_client();
    std::string client = cmd.back();
    cmd.pop_back();
    return s.run_client(cmd, client);
}

#define SKIP_WITHOUT_TARGET()                                                             \
    do {                                                                                  \
        if (target_client().empty())                                                      \
            GTEST_SKIP() << "K4_TARGET_CLIENT is not set (scripts/bigendian.sh sets it)"; \
    } while (0)

TEST(BigEndianClient, TicketGrantingThenCachedTicket)
{
    SKIP_WITHOUT_TARGET();
    whole_run_site s;
    ASSERT_TRUE(s.ready());

    auto first = run_target(s);
    ASSERT_FALSE(first.timed_out);
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("The server says:\nHello runner@WHOLE.REALM, you are authenticated."), std::string::npos)
        << first.out;
    ASSERT_TRUE(s.site().kdcs().front().process->wait_for_stderr("ticket-granting"));
    int answers = s.tgs_answers();

    auto second = run_target(s);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("The server says:\nHello runner@WHOLE.REALM"), std::string::npos) << second.out;
    EXPECT_EQ(s.tgs_answers(), answers) << "the second run must use the cached ticket";
}

// The big-endian client writes the area little-endian: the native ticket
// manager lists what it saved, and the native client uses it without a KDC.
TEST(BigEndianClient, SharesTheTicketAreaWithNativePrograms)
{
    SKIP_WITHOUT_TARGET();
    whole_run_site s;
    ASSERT_TRUE(s.ready());
    auto r = run_target(s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(s.site().kdcs().front().process->wait_for_stderr("ticket-granting"));

    auto list = s.area().list();
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("quendel"), std::string::npos) << list.out;

    int answers = s.tgs_answers();
    s.site().stop_all();
    ASSERT_TRUE(s.site().start_server(s.server()));
    auto native = s.run_client();
    EXPECT_EQ(native.status, 0) << native.out << native.err;
    EXPECT_EQ(s.tgs_answers(), answers);
}

// A socket of `type` bound to `address` on a free port; *addr receives where.
// -1 (and a test failure) when that cannot be had.
int bound_socket(int type, const std::string &address, sockaddr_in *addr)
{
    addr->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &addr->sin_addr);
    int fd = ::socket(AF_INET, type, 0);
    socklen_t len = sizeof *addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(addr), sizeof *addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(addr), &len) != 0) {
        ADD_FAILURE() << "relay on " << address << ": " << std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A relay between the client and quendeld on the server's own address (so
// the server's sender address is the one the client expects), which keeps
// every byte the client sends.
class recording_relay {
public:
    recording_relay(const std::string &address, uint16_t upstream_port) : upstream_port_(upstream_port)
    {
        listener_ = bound_socket(SOCK_STREAM, address, &addr_);
        if (listener_ < 0 || ::listen(listener_, 1) != 0) {
            ADD_FAILURE() << "relay: " << std::strerror(errno);
            return;
        }
        worker_ = std::thread([this] { serve_one(); });
    }
    ~recording_relay()
    {
        if (worker_.joinable())
            worker_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    recording_relay(const recording_relay &) = delete;
    recording_relay &operator=(const recording_relay &) = delete;

    uint16_t port() const { return ntohs(addr_.sin_port); }
    // Everything the client sent, once the connection has ended.
    const std::string &sent()
    {
        if (worker_.joinable())
            worker_.join();
        return sent_;
    }

private:
    void serve_one()
    {
        pollfd lp{listener_, POLLIN, 0};
        if (::poll(&lp, 1, 200000) != 1)
            return;
        int client = ::accept(listener_, nullptr, nullptr);
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in up = addr_;
        up.sin_port = htons(upstream_port_);
        if (client < 0 || server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&up), sizeof up) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        bool client_open = true, server_open = true;
        while (server_open) {
            pollfd fds[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 200000) <= 0)
                break;
            char buf[4096];
            if (client_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) {
                    client_open = false;
                    ::shutdown(server, SHUT_WR);
                } else {
                    sent_.append(buf, static_cast<std::size_t>(n));
                    if (::write(server, buf, static_cast<std::size_t>(n)) != n)
                        break;
                }
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0)
                    server_open = false;
                else if (::write(client, buf, static_cast<std::size_t>(n)) != n)
                    break;
            }
        }
        ::close(client);
        ::close(server);
    }

    sockaddr_in addr_{};
    uint16_t upstream_port_;
    int listener_ = -1;
    std::thread worker_;
    std::string sent_;
};

// The same for the KDC: a relay on the KDC's own address (the client takes
// replies only from its KDC hosts) that forwards each datagram from a socket
// of its own, whose address the KDC then names in the ticket as it would the
// client's, and keeps every datagram the client sends.
class recording_datagram_relay {
public:
    recording_datagram_relay(const std::string &address, uint16_t upstream_port) : upstream_port_(upstream_port)
    {
        socket_ = bound_socket(SOCK_DGRAM, address, &addr_);
        upstream_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (socket_ < 0 || upstream_ < 0) {
            ADD_FAILURE() << "datagram relay: " << std::strerror(errno);
            return;
        }
        worker_ = std::thread([this] { serve(); });
    }
    ~recording_datagram_relay()
    {
        stop();
        ::close(socket_);
        ::close(upstream_);
    }
    recording_datagram_relay(const recording_datagram_relay &) = delete;
    recording_datagram_relay &operator=(const recording_datagram_relay &) = delete;

    uint16_t port() const { return ntohs(addr_.sin_port); }
    // Every datagram the client sent, once the relay has stopped.
    const std::vector<std::string> &sent()
    {
        stop();
        return sent_;
    }

private:
    void stop()
    {
        stopping_ = true;
        if (worker_.joinable())
            worker_.join();
    }
    void serve()
    {
        char buf[2048];
        while (!stopping_) {
            pollfd fds[2] = {{socket_, POLLIN, 0}, {upstream_, POLLIN, 0}};
            if (::poll(fds, 2, 100) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                socklen_t len = sizeof client_;
                ssize_t n = ::recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&client_), &len);
                if (n > 0) {
                    sent_.emplace_back(buf, static_cast<std::size_t>(n));
                    sockaddr_in up = addr_;
                    up.sin_port = htons(upstream_port_);
                    ::sendto(upstream_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr *>(&up),
                             sizeof up);
                }
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = ::recv(upstream_, buf, sizeof buf, 0);
                if (n > 0)
                    ::sendto(socket_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr *>(&client_),
                             sizeof client_);
            }
        }
    }

    sockaddr_in addr_{};
    sockaddr_in client_{};
    uint16_t upstream_port_;
    int socket_ = -1;
    int upstream_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
    std::vector<std::string> sent_;
};

// Both requests the client sends start with the protocol version and the
// type byte with the sender's order mark: the ticket-granting request to the
// KDC, and the application request to the server, which comes after the
// framing ("AUTHV0.1", 8 bytes of version, a 4-byte length).
void expect_requests_marked(whole_run_site &s, bool target, int type_byte)
{
    auto &kdc = s.site().kdcs().front();
    recording_datagram_relay kdc_relay(kdc.address, kdc.process->port());
    recording_relay relay(s.server().address, s.server().process->port());
    s.site().dir().write("services", "kerberos " + std::to_string(kdc_relay.port()) + "/udp\nquendel " +
                                         std::to_string(relay.port()) + "/tcp\n");
    auto r = target ? run_target(s) : s.run_client();
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<std::string> &datagrams = kdc_relay.sent();
    ASSERT_EQ(datagrams.size(), 1u) << "one ticket-granting request";
    ASSERT_GE(datagrams[0].size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(datagrams[0][0]), 4) << "protocol version";
    EXPECT_EQ(static_cast<unsigned char>(datagrams[0][1]), type_byte) << "ticket-granting request's type byte";

    const std::string &sent = relay.sent();
    ASSERT_GE(sent.size(), 22u) << "the client sent " << sent.size() << " bytes";
    EXPECT_EQ(sent.substr(0, 16), std::string("AUTHV0.1VERSION9"));
    EXPECT_EQ(static_cast<unsigned char>(sent[20]), 4) << "protocol version";
    EXPECT_EQ(static_cast<unsigned char>(sent[21]), type_byte) << "application request's type byte";
}

TEST(BigEndianClient, RequestsCarryTypeByteSix)
{
    SKIP_WITHOUT_TARGET();
    whole_run_site s;
    ASSERT_TRUE(s.ready());
    expect_requests_marked(s, true, 6);
}

TEST(NativeClient, RequestsCarryTheHostsMark)
{
    whole_run_site s;
    ASSERT_TRUE(s.ready());
    int one = 1;
    expect_requests_marked(s, false, 6 | *reinterpret_cast<unsigned char *>(&one));
}

}  // namespace

// The fixture of the example server's end-to-end tests (tests/install/):
// a site with one realm, its KDC and alice logged in, the example server
// built against the installed library started on demand, the clients that
// talk to it, and a small client of the tests' own that sends any request
// in its framing. Used by server_example_test.cpp, server_load_test.cpp and
// server_key_file_test.cpp.
#ifndef K4_TESTS_INSTALL_SERVER_FIXTURE_H
#define K4_TESTS_INSTALL_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/server.h"
#include "support/harness.h"
#include "support/requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace server_test {

using bytes = std::vector<unsigned char>;

inline const std::string k4_hello_says = "k4-hello: the server says: Hello alice@TEST.REALM, you are authenticated.\n";
inline const std::string client_says = "The server says:\nHello alice@TEST.REALM, you are authenticated.\n";

inline std::string example(const std::string &build, const std::string &program)
{
    return std::string(K4_EXAMPLES_DIR) + "/" + build + "/" + program;
}

// What the server logs for a refusal.
inline std::string refused(int code)
{
    return "refused: code " + std::to_string(code) + " (" + k4::krb_err_txt[code] + ")";
}

class ServerExample : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_.add_realm("TEST.REALM");
        s_.add_user("alice", "", "TEST.REALM", "alice-password");
        srv_ = &s_.add_server("SERVER.TEST.LOCAL", "TEST.REALM");
        ASSERT_TRUE(s_.start_kdcs());
        area_ = std::make_unique<k4test::ticket_area>(s_.env());
        ASSERT_NE(area_->key(), 0u);
        auto r = area_->login("alice", "alice-password");
        ASSERT_EQ(r.status, 0) << r.err;
    }

    bool start(const std::vector<std::string> &args = {}, const std::string &build = "server_cmake")
    {
        std::vector<std::string> all = {"--instance", srv_->alias};
        all.insert(all.end(), args.begin(), args.end());
        return s_.start_server(*srv_, all, example(build, "k4-hello-server"));
    }

    // Two runs of one client within the same few microseconds seal the same
    // bytes, which no server can tell from a replay: a test whose clients
    // follow one another gives each its own checksum.
    k4test::run_result k4_hello(const std::string &build = "example_cmake", int checksum = 42,
                                const k4test::run_options &options = {})
    {
        return k4test::run_program(example(build, "k4-hello"), {"server", std::to_string(checksum)}, s_.env(*area_),
                                   options);
    }
    k4test::run_result quendel_client(int checksum = 42)
    {
        return k4test::run_program("quendel-client", {"server", std::to_string(checksum)}, s_.env(*area_));
    }

    // The server's log has `needle` `times` times (waiting for the last).
    void expect_logged(const std::string &needle, std::size_t times = 1, int wait_seconds = 10)
    {
        ASSERT_TRUE(srv_->process->wait_for_stderr(needle, wait_seconds)) << srv_->process->stderr_text();
        std::string log = srv_->process->stderr_text();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = log.find(needle, at)) != std::string::npos; at += needle.size())
            n++;
        EXPECT_EQ(n, times) << needle << "\n" << log;
    }

    // The request krb_mk_req makes in this process from alice's area, and
    // the ticket inside it opened with the server's key.
    std::unique_ptr<k4::KTEXT_ST> made_request(k4::ap_ticket_fields *ticket)
    {
        for (const auto &[name, value] : s_.env(*area_))
            ::setenv(name.c_str(), value.c_str(), 1);
        k4::krb_udp_port = 0;
        auto req = std::make_unique<k4::KTEXT_ST>();
        EXPECT_EQ(k4::krb_mk_req(req.get(), "quendel", srv_->alias.c_str(), "TEST.REALM", 42), 0);
        k4::CREDENTIALS cred{};
        EXPECT_EQ(k4::krb_get_cred("quendel", srv_->alias.c_str(), "TEST.REALM", &cred), 0);
        EXPECT_EQ(k4test::open_ticket(cred.ticket_st, srv_->service.key.data(), ticket), 0);
        return req;
    }

    // A connection to the server from `local` (an address of this host, or
    // "" for any), whose reads give up after `seconds`; -1 when it fails.
    int connect_to_server(const std::string &local = "", int seconds = 30)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        ::timeval limit{seconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (!local.empty()) {
            ::sockaddr_in me{};
            me.sin_family = AF_INET;
            ::inet_pton(AF_INET, local.c_str(), &me.sin_addr);
            EXPECT_EQ(::bind(fd, reinterpret_cast<::sockaddr *>(&me), sizeof me), 0) << local;
        }
        ::sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(srv_->process->port());
        ::inet_pton(AF_INET, srv_->address.c_str(), &to.sin_addr);
        if (::connect(fd, reinterpret_cast<::sockaddr *>(&to), sizeof to) != 0) {
            ADD_FAILURE() << "connect: " << std::strerror(errno);
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Everything the server sends on fd until it closes (or the read's
    // time-out passes).
    static bytes read_to_end(int fd) { return k4test::read_to_end(fd); }

    // The request in its framing, as the client sends it.
    static bytes framing(const unsigned char *req, std::size_t n) { return k4test::framed_request(req, n); }

    // Sends the request in its framing from `local` (an address of this
    // host, or "" for any) and returns all the server sent before closing.
    bytes send_raw(const unsigned char *req, std::size_t n, const std::string &local = "", int seconds = 30)
    {
        int fd = connect_to_server(local, seconds);
        if (fd < 0)
            return {};
        bytes frame = framing(req, n);
        EXPECT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        bytes got = read_to_end(fd);
        ::close(fd);
        return got;
    }
    bytes send_raw(const k4::KTEXT_ST &req, const std::string &local = "", int seconds = 30)
    {
        return send_raw(req.dat, static_cast<std::size_t>(req.length), local, seconds);
    }

    k4test::site s_;
    k4test::server_host *srv_ = nullptr;
    std::unique_ptr<k4test::ticket_area> area_;
};

}  // namespace server_test

#endif

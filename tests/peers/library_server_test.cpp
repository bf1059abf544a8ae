// The server built on the library (k4-hello-server, the example, built in
// this tree) against the peers' codec over loopback: requests that
// tools/common builds, with the authenticator in either byte order, are
// accepted, and the mutual answers it writes are read by tools/common's
// reader; our client (whose krb_rd_priv reads the answer) is served too.
// LibraryServer runs this build's server; BigEndianServer the server of a
// big-endian build, the command K4_TARGET_SERVER names (scripts/bigendian.sh
// sets it; without it those cases are skipped), so the answers come in the
// other byte order. A build without libk4 (the sanitizer build) has no
// example server, and skips them too.
#include "peer_fixture.h"

#include <cstdlib>

using namespace peers_test;

namespace {

const std::string greeting = "Hello alice@TEST.REALM, you are authenticated.";

struct served {
    bytes answer;  // the length word and the private message
    std::string reply;
};

class ServedByTheLibrary : public ::testing::Test {
protected:
    // The server to run and the byte order its answers come in.
    virtual std::string program() const
    {
#if defined(K4_EXAMPLE_SERVER)
        return k4test::bin_path("k4-hello-server");
#else
        return {};
#endif
    }
    virtual int answer_little() const { return peers::host_little(); }

    void SetUp() override
    {
        if (program().empty())
            GTEST_SKIP() << "no server to run: this build has no libk4 (a sanitizer build), or K4_TARGET_SERVER "
                            "is not set (scripts/bigendian.sh sets it)";
        s_.add_realm("TEST.REALM");
        s_.add_user("alice", "", "TEST.REALM", "alice-password");
        srv_ = &s_.add_server("SERVER.TEST.LOCAL", "TEST.REALM");
        ASSERT_TRUE(s_.start_kdcs());
        ASSERT_TRUE(s_.start_server(*srv_, {"--instance", srv_->alias}, program()));
    }

    // A request the peers' codec makes for the server's key, the session
    // key's owner alice, the authenticator in order `little`; sent in its
    // framing (the ticket for any address), and what came back.
    served send(int little, uint32_t checksum, key_block *session)
    {
        peers::ticket_body t{!little, "alice", "", "TEST.REALM", {0, 0, 0, 0}, {}, 96, now(), "quendel", srv_->alias};
        EXPECT_EQ(peers::ossl_random_key(t.session), 0);
        *session = t.session;
        key_block service_key{};
        std::copy(srv_->service.key.begin(), srv_->service.key.end(), service_key.begin());
        peers::ap_request ap{};
        ap.little = little;
        ap.kvno = static_cast<uint8_t>(srv_->service.kvno);
        ap.realm = "TEST.REALM";
        EXPECT_EQ(peers::seal_ticket(t, service_key, &ap.ticket), 0);
        // One sub-second byte per order: the two are sent within a second.
        peers::authenticator a{"alice", "", "TEST.REALM", checksum, static_cast<uint8_t>(3 + little), now()};
        EXPECT_EQ(peers::seal_authenticator(a, little, t.session, &ap.authenticator), 0);
        bytes req;
        EXPECT_EQ(peers::build_ap_request(ap, &req), 0);
        bytes framing = peers::build_framing("VERSION9", req);

        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::sockaddr_in to = loopback(srv_->process->port(), srv_->address.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<::sockaddr *>(&to), sizeof to), 0);
        EXPECT_EQ(::write(fd, framing.data(), framing.size()), static_cast<ssize_t>(framing.size()));
        ::sockaddr_in self{};
        socklen_t len = sizeof self;
        ::getsockname(fd, reinterpret_cast<::sockaddr *>(&self), &len);
        client_end_ = endpoint_of(self);
        server_end_ = endpoint_of(to);
        std::string all = read_until_closed(fd, 60000);
        ::close(fd);
        served out;
        if (all.size() >= 4) {
            uint32_t n = uint32_t{static_cast<unsigned char>(all[0])} << 24 |
                         uint32_t{static_cast<unsigned char>(all[1])} << 16 |
                         uint32_t{static_cast<unsigned char>(all[2])} << 8 | static_cast<unsigned char>(all[3]);
            std::size_t end = std::min(all.size(), 4 + static_cast<std::size_t>(n));
            out.answer.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end));
            out.reply = all.substr(end);
        }
        return out;
    }

    static peers::endpoint endpoint_of(const ::sockaddr_in &a)
    {
        peers::endpoint e{};
        std::memcpy(e.address.data(), &a.sin_addr, 4);
        std::memcpy(e.port.data(), &a.sin_port, 2);
        return e;
    }

    void served_both_orders()
    {
        for (int little : {0, 1}) {
            SCOPED_TRACE(little ? "little-endian request" : "big-endian request");
            key_block session{};
            served got = send(little, 0x01020304u + static_cast<uint32_t>(little), &session);
            ASSERT_GT(got.answer.size(), 4u) << srv_->process->stderr_text();
            peers::priv_message m{};
            ASSERT_EQ(peers::parse_priv(got.answer.data() + 4, got.answer.size() - 4, session, &m), 0);
            EXPECT_EQ(m.version, 4);
            EXPECT_EQ(m.little, answer_little());
            EXPECT_EQ(m.app_data, (bytes{1, 2, 3, static_cast<unsigned char>(5 + little)}));
            EXPECT_EQ(m.address, server_end_.address);
            uint32_t t = peers::sender_time_negated(server_end_, client_end_) ? 0u - m.time : m.time;
            EXPECT_LE(static_cast<int32_t>(now() - t), 2) << "the server's clock, negated by the direction rule";
            EXPECT_GE(static_cast<int32_t>(now() - t), -2);
            EXPECT_EQ(got.reply, greeting);
        }
        // Our client, whose krb_rd_priv reads the answer.
        k4test::ticket_area area(s_.env());
        ASSERT_EQ(area.login("alice", "alice-password").status, 0);
        auto r = k4test::run_program("quendel-client", {"server", "42"}, s_.env(area));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("The server says:\n" + greeting + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(srv_->process->wait_for_stderr("authenticated alice@TEST.REALM, version VERSION9, checksum=42"))
            << srv_->process->stderr_text();
    }

    k4test::site s_;
    k4test::server_host *srv_ = nullptr;
    peers::endpoint client_end_{}, server_end_{};
};

class LibraryServer : public ServedByTheLibrary {};

TEST_F(LibraryServer, ServesThePeersCodecAndOurClient) { served_both_orders(); }

class BigEndianServer : public ServedByTheLibrary {
protected:
    std::string program() const override
    {
        const char *cmd = std::getenv("K4_TARGET_SERVER");
        return cmd == nullptr ? std::string() : cmd;
    }
    int answer_little() const override { return 0; }
};

TEST_F(BigEndianServer, ServesThePeersCodecAndOurClient) { served_both_orders(); }

}  // namespace

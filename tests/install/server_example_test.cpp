// examples/k4-hello-server, built against the installed library (the ctest
// cases install_server_*), serving on loopback with k4kdc issuing the
// tickets: quendel-client and the installed k4-hello authenticate to it;
// every refusal is logged with its code and text, the client learns
// nothing, and the server goes on to serve the next client. Requests a real
// client cannot make (another address, times, names, a replay, bytes cut or
// added) are sent by a small client here: the request krb_mk_req made, or
// one sealed anew from its ticket with the server's key.
#include "server_fixture.h"

using namespace server_test;

namespace {

// Every build of the server answers every build of k4-hello and our client,
// each client with a checksum of its own so that no two requests are the
// same bytes.
TEST_F(ServerExample, EveryBuildServesBothClients)
{
    int checksum = 100;
    for (const char *build : {"server_pkgconfig", "server_cmake", "server_cmake_static"}) {
        SCOPED_TRACE(build);
        ASSERT_TRUE(start({}, build));
        for (const char *client : {"example_pkgconfig", "example_cmake", "example_cmake_static"}) {
            auto r = k4_hello(client, ++checksum);
            EXPECT_EQ(r.status, 0) << client << ": " << r.err;
            EXPECT_EQ(r.out, "k4-hello: alice@TEST.REALM\n" + k4_hello_says) << client;
            expect_logged("authenticated alice@TEST.REALM, version VERSION9, checksum=" + std::to_string(checksum));
        }
        auto r = quendel_client(++checksum);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(client_says), std::string::npos) << r.out;
        expect_logged("authenticated alice@TEST.REALM, version VERSION9, checksum=" + std::to_string(checksum));
        srv_->process->stop();
    }
}

// A server whose key file does not match the KDC's refuses every client,
// and says so for each; our client and k4-hello learn only that the server
// closed.
struct key_case {
    const char *name;
    std::function<void(k4test::server_host &)> change;
    int code;
};

class ServerKey : public ServerExample, public ::testing::WithParamInterface<key_case> {};

TEST_P(ServerKey, EveryClientRefused)
{
    GetParam().change(*srv_);
    ASSERT_TRUE(start());
    auto mine = quendel_client();
    EXPECT_EQ(mine.status, 1);
    EXPECT_NE(mine.err.find("Generic kerberos error (kfailure)"), std::string::npos) << mine.err;
    auto theirs = k4_hello();
    EXPECT_EQ(theirs.status, 1);
    EXPECT_EQ(theirs.err, "k4-hello: cannot authenticate to the server: Generic kerberos error (kfailure)\n");
    expect_logged(refused(GetParam().code), 2);
}

const key_case key_cases[] = {
    {"KeyVersion", [](k4test::server_host &s) { s.service.kvno = 2; }, 6},
    {"AnotherKey", [](k4test::server_host &s) { s.service.key = k4test::random_key(); }, 31},
};

INSTANTIATE_TEST_SUITE_P(, ServerKey, ::testing::ValuesIn(key_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// The same key under another instance: the ticket opens, but it is for
// quendel.server, not for the quendel.twin this server is.
TEST_F(ServerExample, TicketForAnotherServer)
{
    std::string keyfile =
        s_.dir().write_secret("twin.keys", "quendel twin TEST.REALM 1 " + k4test::key_hex(srv_->service.key) + "\n");
    // The harness's key file is named first; the server reads the last one given.
    ASSERT_TRUE(s_.start_server(*srv_, {"--instance", "twin", "--keyfile", keyfile},
                                example("server_cmake", "k4-hello-server")));
    auto r = quendel_client();
    EXPECT_EQ(r.status, 1);
    expect_logged(refused(k4::RD_AP_NOT_US));
}

// Requests the small client sends; after each, k4-hello is served.
struct raw_case {
    const char *name;
    int code;
};

class RawRequest : public ServerExample, public ::testing::WithParamInterface<raw_case> {};

TEST_P(RawRequest, RefusedThenTheNextClientServed)
{
    const raw_case &c = GetParam();
    ASSERT_TRUE(start());
    k4::ap_ticket_fields t{};
    auto req = made_request(&t);
    ASSERT_NE(req, nullptr);
    const unsigned char *key = srv_->service.key.data();
    k4::ap_authent_fields a = k4test::authent_of(t, 42);
    std::unique_ptr<k4::KTEXT_ST> sent;
    std::string from;
    std::string name = c.name;
    if (name == "Replayed") {
        bytes first = send_raw(*req);
        EXPECT_GT(first.size(), 4u) << "the first time it is answered";
        sent = std::move(req);
    } else if (name == "FromAnotherAddress") {
        from = k4test::fresh_loopback_address();
        sent = std::move(req);
    } else if (name == "CutShort") {
        req->length = static_cast<int16_t>(req->length - 1);
        sent = std::move(req);
    } else if (name == "ByteAfterTheEnd") {
        req->dat[req->length] = 0;
        req->length = static_cast<int16_t>(req->length + 1);
        sent = std::move(req);
    } else if (name == "AuthenticatorDoesNotDecipher") {
        // Its last block garbled: the zero bytes that fill it are not.
        req->dat[req->length - 1] ^= 0x5a;
        sent = std::move(req);
    } else if (name == "Version3") {
        req->dat[0] = 3;
        sent = std::move(req);
    } else if (name == "Type8") {
        req->dat[1] = static_cast<unsigned char>(8 | (req->dat[1] & 1));
        sent = std::move(req);
    } else {
        if (name == "NamesDiffer")
            std::strcpy(a.pname, "mallory");
        else if (name == "Time301Ahead")
            a.time += 301;
        else if (name == "Time301Behind")
            a.time -= 301;
        else if (name == "TicketExpired") {
            t.issue -= 12 * 300 + 1;
            t.life = 12;
        } else if (name == "IssuedAhead")
            t.issue += 400;
        sent = k4test::seal_request(t, a, key, srv_->service.kvno, "TEST.REALM");
    }
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(send_raw(*sent, from), bytes{}) << "a refused client is sent nothing";
    expect_logged(refused(c.code));

    auto next = k4_hello("example_cmake", 43);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "k4-hello: alice@TEST.REALM\n" + k4_hello_says);
}

const raw_case raw_cases[] = {
    {"Replayed", k4::RD_AP_REPEAT},    {"FromAnotherAddress", k4::RD_AP_BADD},
    {"CutShort", k4::RD_AP_UNDEC},     {"ByteAfterTheEnd", k4::RD_AP_UNDEC},
    {"Version3", k4::RD_AP_VERSION},   {"Type8", k4::RD_AP_MSG_TYPE},
    {"NamesDiffer", k4::RD_AP_INCON},  {"Time301Ahead", k4::RD_AP_TIME},
    {"Time301Behind", k4::RD_AP_TIME}, {"TicketExpired", k4::RD_AP_EXP},
    {"IssuedAhead", k4::RD_AP_NYV},    {"AuthenticatorDoesNotDecipher", k4::RD_AP_UNDEC},
};

INSTANTIATE_TEST_SUITE_P(, RawRequest, ::testing::ValuesIn(raw_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// A client that connects and sends nothing is dropped after a while, and
// the next one is served.
TEST_F(ServerExample, SilentClientDropped)
{
    ASSERT_TRUE(start());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(srv_->process->port());
    ::inet_pton(AF_INET, srv_->address.c_str(), &to.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<::sockaddr *>(&to), sizeof to), 0);
    auto next = k4_hello();
    ::close(fd);
    EXPECT_EQ(next.status, 0) << next.err;
    expect_logged(refused(k4::KFAILURE));
}

}  // namespace

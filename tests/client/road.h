// The fixture of the client's end-to-end tests: a realm with a KDC, a user
// and a quendel server on loopback, a ticket area logged in, runs of the real
// quendel-client, and a pattern matcher for its output, where `{n}` stands
// for a decimal number (captured) and `{*}` for the rest of a line.
#ifndef K4_TESTS_CLIENT_ROAD_H
#define K4_TESTS_CLIENT_ROAD_H

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace road {

// Whether `text` is exactly `pattern`; the numbers that `{n}` matched go to
// *numbers. On a mismatch, *why says where.
bool like(const std::string &text, const std::string &pattern, std::vector<long long> *numbers = nullptr,
          std::string *why = nullptr);

::testing::AssertionResult Like(const std::string &text, const std::string &pattern,
                                std::vector<long long> *numbers = nullptr);

// The "krb_udp_port is %d" value for a port: the port in network order read
// as a signed 16-bit number of this host.
int udp_port_trace(uint16_t port);

// The client's own name as its messages show it (its argv[0]).
std::string client_name();

// The client's last line when it gives up with the library's `text`.
std::string cannot(const std::string &text);

// How many times `what` (not empty) stands in `text`, without overlaps.
std::size_t count(const std::string &text, const std::string &what);

// The traces of one request built from the ticket store (krb_mk_req), once
// the ticket is found: service line, lengths, issue date (a number).
std::string request_traces(const std::string &service, const std::string &inst, const std::string &realm,
                           const std::string &user, int ticket_len, int authent_len, int idl);

// The traces of one KDC exchange that is answered at once by `kdc_addr`.
std::string exchange_traces(const std::string &realm, int port_trace, const std::string &kdc_host,
                            const std::string &kdc_addr);

constexpr const char *greeting = "Hello alice@TEST.REALM, you are authenticated.";
constexpr const char *closing = "\nClosing socket {n}\n";

// One way the peers can be told to fail, and what the client then does.
struct failure_case {
    const char *why;
    std::vector<std::string> kdc_args, server_args;
    std::string err;      // the text of the status; empty: the run succeeds
    std::string tail;     // success: what the server says; failure: standard output after the common part
    bool at_kdc = false;  // the failure comes with the KDC's answer, before the server is reached
};

void PrintTo(const failure_case &c, std::ostream *os);

// The failure table: what the KDC, and what the server, can be told to do.
const std::vector<failure_case> &kdc_failures();
const std::vector<failure_case> &server_failures();

// One realm TEST.REALM, the user alice, the server SERVER.TEST.LOCAL (alias
// "server"); peers started with the given switches; an area logged in.
class site_fixture : public ::testing::Test {
protected:
    k4test::site s;
    k4test::server_host *srv = nullptr;
    std::unique_ptr<k4test::ticket_area> area;

    // Describes the realm(s); the first realm added is the local one.
    virtual void describe();
    // Starts everything and logs alice in; the KDC's switches take effect
    // after the login (and after_login). False (with a test failure) when
    // a peer does not start.
    bool start(const std::vector<std::string> &kdc_args = {}, const std::vector<std::string> &server_args = {},
               bool login = true);
    k4test::run_result client(const std::vector<std::string> &args = {"server", "42"});
    // Called by start once alice is logged in, before the KDC takes its
    // switches: a fixture logs in elsewhere too. False fails the start.
    virtual bool after_login() { return true; }
    k4test::env_list env() const;
};

}  // namespace road

#endif

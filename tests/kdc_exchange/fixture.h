// The fixture of the configuration and KDC-exchange tests: a private
// directory for the configuration, hosts and services files, environment
// settings undone at the end, the library's standard output and standard
// error captured around a call, and scripted UDP responders on loopback that
// stand in for KDCs (answering at once, late, from another address, too much,
// or never) and log every datagram they receive.
#ifndef K4_TESTS_KDC_EXCHANGE_FIXTURE_H
#define K4_TESTS_KDC_EXCHANGE_FIXTURE_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace kdcx {

using env_setting = k4test::env_setting;
using temp_dir = k4test::temp_dir;

using captured = k4test::captured;
using k4test::capture;

// Open descriptors of this process: all of them, or only its sockets (which
// no other thread opens behind a test's back).
int open_fds();
int open_sockets();

// What a responder does with one datagram it receives.
struct action {
    enum kind_t { silent, reply } kind = silent;
    int delay_ms = 0;  // how long after the datagram the reply goes out
    int from = -1;     // the responder whose address sends it; -1: this one
    int size = 40;     // bytes of the reply
};
inline action answer(int delay_ms = 0, int size = 40) { return {action::reply, delay_ms, -1, size}; }
inline action answer_from(int from, int delay_ms = 0) { return {action::reply, delay_ms, from, 40}; }
inline action ignore() { return {}; }

// One datagram received by a responder.
struct arrival {
    int responder;
    std::chrono::steady_clock::time_point when;
    std::string bytes;
};

// The byte at offset i of a reply sent by responder r: a pattern that shows
// which responder sent it and catches a shifted or cut copy.
unsigned char reply_byte(int r, int i);

// n UDP responders, each on its own loopback address (127.a.b.c, picked at
// random so parallel tests do not meet), all on one free port. Responder i
// takes the actions of script i in order, one a datagram, and stays silent
// once its script has run out. The responders live on one thread of their
// own, stopped when the object is destroyed.
class responders {
public:
    explicit responders(std::vector<std::vector<action>> scripts);
    ~responders();
    responders(const responders &) = delete;
    responders &operator=(const responders &) = delete;

    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    // The dotted address of responder i and its four bytes.
    std::string address(int i) const;
    std::array<unsigned char, 4> address_bytes(int i) const;
    // Every datagram received so far, in order of arrival.
    std::vector<arrival> arrivals() const;
    // Only the responder numbers of arrivals().
    std::vector<int> order() const;

private:
    void run();
    struct pending {
        std::chrono::steady_clock::time_point due;
        int from;
        int size;
        std::array<unsigned char, 16> to;  // the host's sockaddr_in, as bytes
    };

    std::vector<std::vector<action>> scripts_;
    std::vector<size_t> next_;
    std::vector<int> fds_;
    std::array<unsigned char, 4> base_{};
    uint16_t port_ = 0;
    bool ok_ = false;
    mutable std::mutex mu_;
    std::vector<arrival> arrivals_;
    std::vector<pending> pending_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A test world: the responders, a hosts table naming responder i "kdc<i+1>"
// (officially "KDC<i+1>.Test.Local", with the alias "kdc<i+1>"; responder 0
// is also "kerberos", the built-in default KDC), a services table giving kerberos/udp the responders' port, and
// the three variables pointing at them. The configuration file is written
// with conf(). krb_udp_port is cleared, so each world looks the port up anew.
class world {
public:
    explicit world(std::vector<std::vector<action>> scripts);
    void conf(const std::string &text);
    responders &kdcs() { return kdcs_; }
    const temp_dir &dir() const { return dir_; }

private:
    temp_dir dir_;
    responders kdcs_;
    env_setting conf_env_;
    env_setting hosts_env_;
    env_setting services_env_;
};

}  // namespace kdcx

#endif

// A site for whole runs of quendel-client: one realm (or a user's realm and
// the server's local realm, for the cross-realm path), a user logged in, the
// KDCs and a quendel server running, and a runner that starts the client
// through a launcher (valgrind, an emulator, or none). Used by the memcheck
// and big-endian tests of this folder.
#ifndef K4_TESTS_WHOLE_RUNS_WHOLE_RUN_H
#define K4_TESTS_WHOLE_RUNS_WHOLE_RUN_H

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace wholerun {

constexpr const char *server_realm = "WHOLE.REALM";
constexpr const char *user_realm = "USERS.REALM";
constexpr const char *server_host = "SERVER.WHOLE.LOCAL";

// The blank-separated words of a text.
inline std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

struct site_options {
    bool cross_realm = false;                  // the user lives in another realm
    std::vector<std::string> kdc_switches;     // misbehaviour of every KDC
    std::vector<std::string> server_switches;  // misbehaviour of quendeld
};

class whole_run_site {
public:
    // Describes and starts everything; check ready() before use.
    explicit whole_run_site(const site_options &opt = {})
    {
        site_.add_realm(server_realm);
        std::string urealm = server_realm;
        if (opt.cross_realm) {
            site_.add_realm(user_realm);
            urealm = user_realm;
        }
        user_ = std::string("runner@") + urealm;
        site_.add_user("runner", "", urealm, "runner-password");
        server_ = &site_.add_server(server_host, server_realm);
        if (!site_.start_kdcs(opt.kdc_switches) || !site_.start_server(*server_, opt.server_switches))
            return;
        area_ = std::make_unique<k4test::ticket_area>(site_.env());
        if (area_->key() == 0)
            return;
        // A KDC told to misbehave cannot log the user in: a well-behaved
        // one does, on the same port, and then makes way for it.
        if (!opt.kdc_switches.empty() && !restart_kdcs({}))
            return;
        auto login = area_->login(user_, "runner-password");
        if (login.status != 0) {
            ADD_FAILURE() << "login failed: " << login.err;
            return;
        }
        if (!opt.kdc_switches.empty() && !restart_kdcs(opt.kdc_switches))
            return;
        ready_ = true;
    }

    bool ready() const { return ready_; }
    k4test::site &site() { return site_; }
    k4test::server_host &server() { return *server_; }
    k4test::ticket_area &area() { return *area_; }
    k4test::env_list env() const { return site_.env(*area_); }

    // quendel-client SERVER 42, started as the last argument of `launcher`
    // (empty: directly), with the site's settings.
    k4test::run_result run_client(const std::vector<std::string> &launcher = {},
                                  const std::string &client = k4test::bin_path("quendel-client"))
    {
        std::vector<std::string> args(launcher.empty() ? launcher.begin() : launcher.begin() + 1, launcher.end());
        std::string program = launcher.empty() ? client : launcher.front();
        if (!launcher.empty())
            args.push_back(client);
        args.push_back(server_host);
        args.push_back("42");
        k4test::run_options ro;
        ro.timeout_seconds = 240;
        return k4test::run_program(program, args, env(), ro);
    }

    // How many ticket-granting requests the KDCs have answered so far.
    int tgs_answers()
    {
        int n = 0;
        for (auto &k : site_.kdcs()) {
            std::string log = k.process->stderr_text();
            for (std::size_t at = log.find("ticket-granting"); at != std::string::npos;
                 at = log.find("ticket-granting", at + 1))
                n++;
        }
        return n;
    }

private:
    bool restart_kdcs(const std::vector<std::string> &switches)
    {
        for (auto &k : site_.kdcs()) {
            k.process->stop();
            if (!site_.start_kdc(k, switches))
                return false;
        }
        return true;
    }

    k4test::site site_;
    k4test::server_host *server_ = nullptr;
    std::unique_ptr<k4test::ticket_area> area_;
    std::string user_;
    bool ready_ = false;
};

}  // namespace wholerun

#endif

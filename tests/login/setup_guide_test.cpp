// docs/setup.md followed literally: its "sh setup" blocks, in order, run in
// one bash after the test's own values for the variables its "sh settings"
// block asks the reader to set (fresh loopback addresses, free ports, a temp
// folder), with the password typed twice on standard input. The run must
// end with the server's reply, leave no ticket area behind and stop its
// peers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

struct guide {
    std::vector<std::string> settings;  // the names the reader sets
    std::string script;                 // the setup blocks, in order
};

// The fenced blocks of the document: "```sh settings" and "```sh setup".
guide read_guide(const std::string &text)
{
    guide g;
    std::istringstream in(text);
    std::string line;
    enum { none, settings, setup } block = none;
    while (std::getline(in, line)) {
        if (block == none) {
            if (line == "```sh settings")
                block = settings;
            else if (line == "```sh setup")
                block = setup;
            continue;
        }
        if (line == "```") {
            block = none;
            continue;
        }
        if (block == setup) {
            g.script += line + "\n";
        } else if (!line.empty() && line[0] != '#') {
            std::size_t eq = line.find('=');
            g.settings.push_back(eq == std::string::npos ? line : line.substr(0, eq));
        }
    }
    return g;
}

TEST(SetupGuide, ItsCommandsEndWithTheServersReply)
{
    std::string doc = k4test::read_file(std::string(K4_SOURCE_DIR) + "/docs/setup.md");
    ASSERT_FALSE(doc.empty()) << "docs/setup.md missing";
    guide g = read_guide(doc);
    ASSERT_FALSE(g.script.empty()) << "no \"sh setup\" block in docs/setup.md";

    const std::string realm = "GUIDE.TEST";
    k4test::temp_dir dir;
    k4test::run_result r;
    // The ports are free when picked; another test may take one before the
    // guide's peers bind it: then the run is made again with fresh ones.
    for (int attempt = 0; attempt < 3; attempt++) {
        std::string kdc_addr = k4test::fresh_loopback_address();
        std::string server_addr = k4test::fresh_loopback_address();
        std::string realm_dir = dir.file("realm" + std::to_string(attempt));
        std::vector<std::pair<std::string, std::string>> values = {
            {"K4_BIN", K4_BIN_DIR},
            {"REALM_DIR", realm_dir},
            {"REALM", realm},
            {"USER_NAME", "alice"},
            {"KDC_HOST", "kdc.guide.test"},
            {"KDC_ADDR", kdc_addr},
            {"KDC_PORT", std::to_string(k4test::free_udp_port({kdc_addr}))},
            {"SERVER_HOST", "Server.Guide.Test"},  // the instance is still "server"
            {"SERVER_ADDR", server_addr},
            {"SERVER_PORT", std::to_string(k4test::free_tcp_port({server_addr}))},
        };
        std::vector<std::string> names;
        std::string script = "set -eu\n"
                             // Whatever happens, no peer and no area outlives the run.
                             "trap 'status=$?; set +e; kill $(jobs -p) 2>/dev/null; "
                             "[ -z \"${KERBEROS_TICKETS:-}\" ] || \"$K4_BIN/tktmgr\" destroy >/dev/null 2>&1; "
                             "exit $status' EXIT\n";
        for (const auto &[name, value] : values) {
            names.push_back(name);
            script += name + "='" + value + "'\n";
        }
        ASSERT_EQ(g.settings, names) << "the settings block names other variables than this test sets";
        script += g.script;

        k4test::run_options options;
        options.input = "guide-password\nguide-password\n";
        r = k4test::run_program("/bin/bash", {"-c", script}, {}, options);
        std::string logs = k4test::read_file(realm_dir + "/kdc.log") + k4test::read_file(realm_dir + "/quendeld.log");
        if (r.status == 0 || logs.find("Address already in use") == std::string::npos)
            break;
    }
    ASSERT_EQ(r.status, 0) << "standard output:\n" << r.out << "\nstandard error:\n" << r.err;
    std::string reply = "The server says:\nHello alice@" + realm + ", you are authenticated.\n\nClosing socket ";
    EXPECT_NE(r.out.find(reply), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("principal: alice"), std::string::npos) << "tktmgr list shows the login:\n" << r.out;
    EXPECT_EQ((r.out + r.err).find("guide-password"), std::string::npos) << "the password is shown";
}

}  // namespace

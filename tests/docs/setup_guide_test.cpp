// docs/setup.md followed literally: its "sh setup" blocks, in order, after
// the test's own values for the variables its "sh settings" block asks the
// reader to set (fresh loopback addresses, free ports, a temp folder), with
// the password typed on standard input, from a working directory that is
// neither the clone nor the build. Once in one bash, as a reader pastes them
// into one shell, and once with a new bash for each block after the first,
// as a reader who comes back in a new shell does (with REALM_DIR set, as the
// guide tells). Each run must end with the server's reply, leave no ticket
// area behind and stop its peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

struct guide {
    std::vector<std::string> settings;  // the names the reader sets
    std::vector<std::string> blocks;    // the setup blocks, in order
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
            if (line == "```sh settings") {
                block = settings;
            } else if (line == "```sh setup") {
                block = setup;
                g.blocks.emplace_back();
            }
            continue;
        }
        if (line == "```") {
            block = none;
            continue;
        }
        if (block == setup) {
            g.blocks.back() += line + "\n";
        } else if (!line.empty() && line[0] != '#') {
            std::size_t eq = line.find('=');
            g.settings.push_back(eq == std::string::npos ? line : line.substr(0, eq));
        }
    }
    return g;
}

enum class shells { one, one_per_block };

// The reader's settings, as the test makes them: the names in the order of
// the settings block, and the assignments.
struct settings {
    std::vector<std::string> names;
    std::string text;
};

settings settings_for(const std::string &k4_bin, const std::string &realm_dir, const std::string &realm)
{
    std::string kdc_addr = k4test::fresh_loopback_address();
    std::string server_addr = k4test::fresh_loopback_address();
    const std::vector<std::pair<std::string, std::string>> values = {
        {"K4_BIN", k4_bin},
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
    settings s;
    for (const auto &[name, value] : values) {
        s.names.push_back(name);
        s.text += name + "='" + value + "'\n";
    }
    return s;
}

bool exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// What the guide's blocks did, all runs together.
struct guide_run {
    int status = 0;
    std::string out, err;
    std::string realm_dir;
};

// Whatever happened, no peer and no area outlives the run: the peers named
// by the guide's pid files are stopped, the area of its tickets file is
// destroyed.
void clean_up(const std::string &realm_dir)
{
    std::string script =
        "set -u\ncd \"$1\" || exit 0\n"
        "for f in kdc.pid quendeld.pid; do [ -f \"$f\" ] && kill \"$(cat \"$f\")\" 2>/dev/null; done\n"
        "if [ -f tickets ]; then . ./tickets; export KERBEROS_TICKETS; \"$2\" destroy >/dev/null 2>&1; fi\n"
        "exit 0\n";
    k4test::run_program("/bin/bash", {"-c", script, "clean-up", realm_dir, k4test::bin_path("tktmgr")});
}

// The umask most readers' shells start with, whatever the test's own is.
const std::string reader_umask = "umask 022\n";

guide_run run_guide(const guide &g, shells how, const std::string &realm, const k4test::temp_dir &dir)
{
    guide_run run;
    // The ports are free when picked; another test may take one before the
    // guide's peers bind it: then the run is made again with fresh ones.
    for (int attempt = 0; attempt < 3; attempt++) {
        run = guide_run{};
        run.realm_dir = dir.file((how == shells::one ? "one-shell" : "new-shells") + std::to_string(attempt));
        settings set = settings_for(K4_BIN_DIR, run.realm_dir, realm);
        EXPECT_EQ(g.settings, set.names) << "the settings block names other variables than this test sets";

        // Somewhere that is neither the clone nor the build.
        std::string elsewhere = dir.file("elsewhere");
        k4test::run_program("/bin/mkdir", {"-p", elsewhere});
        k4test::run_options options;
        options.cwd = elsewhere;
        options.input = "guide-password\n";
        std::vector<std::string> scripts;
        if (how == shells::one) {
            std::string all = "set -eu\n" + reader_umask + set.text;
            for (const std::string &b : g.blocks)
                all += b;
            scripts.push_back(all);
            options.input = "guide-password\nguide-password\n";
        } else {
            scripts.push_back("set -eu\n" + reader_umask + set.text + g.blocks.front());
            for (std::size_t i = 1; i < g.blocks.size(); i++)
                scripts.push_back("set -eu\n" + g.blocks[i]);
        }
        // A new shell knows the folder only from REALM_DIR, as the guide says.
        k4test::env_list env = {{"REALM_DIR", run.realm_dir}};
        if (how == shells::one)
            env.clear();
        for (std::size_t i = 0; i < scripts.size() && run.status == 0; i++) {
            k4test::run_result r = k4test::run_program("/bin/bash", {"-c", scripts[i]}, env, options);
            run.status = r.status;
            run.out += r.out;
            run.err += r.err;
            if (r.status != 0)
                run.err +=
                    "(the block that failed:\n" + (how == shells::one ? std::string("all") : g.blocks[i]) + ")\n";
        }
        clean_up(run.realm_dir);
        std::string logs =
            k4test::read_file(run.realm_dir + "/kdc.log") + k4test::read_file(run.realm_dir + "/quendeld.log");
        if (run.status == 0 || logs.find("Address already in use") == std::string::npos)
            break;
    }
    return run;
}

void expect_the_servers_reply(const guide_run &run, const std::string &realm)
{
    ASSERT_EQ(run.status, 0) << "standard output:\n" << run.out << "\nstandard error:\n" << run.err;
    std::string reply = "The server says:\nHello alice@" + realm + ", you are authenticated.\n\nClosing socket ";
    EXPECT_NE(run.out.find(reply), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("principal: alice"), std::string::npos) << "tktmgr list shows the login:\n" << run.out;
    EXPECT_EQ((run.out + run.err).find("guide-password"), std::string::npos) << "the password is shown";
    // The last block stopped the peers and destroyed the area itself.
    for (const char *left : {"kdc.pid", "quendeld.pid", "tickets"})
        EXPECT_FALSE(exists(run.realm_dir + "/" + left)) << left << " is left after the clean-up";
    // Whatever the reader's umask was, nothing the guide wrote is anybody
    // else's to read: the settings file included, written first of all.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(run.realm_dir, ec)) {
        auto others =
            entry.status().permissions() & (std::filesystem::perms::group_all | std::filesystem::perms::others_all);
        EXPECT_EQ(others, std::filesystem::perms::none) << entry.path() << " is open to others";
    }
    EXPECT_FALSE(ec) << ec.message();
}

class SetupGuide : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string doc = k4test::read_file(std::string(K4_SOURCE_DIR) + "/docs/setup.md");
        ASSERT_FALSE(doc.empty()) << "docs/setup.md missing";
        g = read_guide(doc);
        ASSERT_FALSE(g.blocks.empty()) << "no \"sh setup\" block in docs/setup.md";
    }
    guide g;
    k4test::temp_dir dir;
};

TEST_F(SetupGuide, ItsCommandsEndWithTheServersReply)
{
    expect_the_servers_reply(run_guide(g, shells::one, "GUIDE.TEST", dir), "GUIDE.TEST");
}

TEST_F(SetupGuide, EachBlockWorksInANewShell)
{
    expect_the_servers_reply(run_guide(g, shells::one_per_block, "GUIDE.TEST", dir), "GUIDE.TEST");
}

// A reader whose K4_BIN names no programs hears so before any password is
// asked, and nothing is written but the settings.
TEST_F(SetupGuide, MissingProgramsAreNamedBeforeThePassword)
{
    std::string realm_dir = dir.file("realm");
    std::string script = "set -u\n" + settings_for(dir.file("no-build") + "/bin", realm_dir, "GUIDE.TEST").text +
                         g.blocks.at(0) + g.blocks.at(1);
    k4test::run_options options;
    options.input = "guide-password\n";
    k4test::run_result r = k4test::run_program("/bin/bash", {"-c", script}, {}, options);
    EXPECT_NE(r.err.find("there is no quendel-client in " + dir.file("no-build") + "/bin"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("password"), std::string::npos) << "a password was asked for:\n" << r.err;
    EXPECT_FALSE(exists(realm_dir + "/kdc.db"));
}

// Sections 1 and 2 pasted at once into a shell that reads them as it goes
// (bash reading its commands from standard input, as from a terminal without
// bracketed paste), the password typed after them: the prompt takes what is
// typed, not a line of the block, and the shell goes on after it.
TEST_F(SetupGuide, PastedWholeThePromptTakesWhatIsTyped)
{
    std::string realm_dir = dir.file("realm");
    k4test::run_options options;
    options.cwd = dir.path();
    options.input = settings_for(K4_BIN_DIR, realm_dir, "GUIDE.TEST").text + g.blocks.at(0) + g.blocks.at(1) +
                    "typed-password\n" + "echo the shell goes on\n";
    k4test::run_result r = k4test::run_program("/bin/bash", {"-s"}, {}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the shell goes on"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("not found"), std::string::npos) << "a line ran as a command:\n" << r.err;
    std::string db = k4test::read_file(realm_dir + "/kdc.db");
    std::string alice = "\nalice - GUIDE.TEST 1 " + k4test::key_hex(k4test::password_key("typed-password")) + "\n";
    EXPECT_NE(db.find(alice), std::string::npos) << "the key is not the typed password's:\n" << db;
}

}  // namespace

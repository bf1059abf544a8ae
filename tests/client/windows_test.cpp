// The client and the ticket manager of the Windows build, run under wine,
// against the native k4kdc and quendeld: quendel-client.exe, with a ticket
// area that tktmgr.exe made and filled, prints what the Linux client prints
// with its own area, on the whole road and in every case of the failure
// table; tktmgr.exe makes, fills, lists and destroys its area. Wine comes
// from K4_WINE and the Windows programs from K4_WINDOWS_BIN (scripts/
// windows.sh sets both); without them the cases are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "client/road.h"

using namespace road;

namespace {

std::string setting(const char *name)
{
    const char *v = std::getenv(name);
    return v == nullptr ? "" : v;
}

bool configured() { return !setting("K4_WINE").empty() && !setting("K4_WINDOWS_BIN").empty(); }

#define SKIP_WITHOUT_WINE()                                                                          \
    do {                                                                                             \
        if (!configured())                                                                           \
            GTEST_SKIP() << "K4_WINE and K4_WINDOWS_BIN are not set (scripts/windows.sh sets them)"; \
    } while (0)

std::string windows_program(const std::string &name) { return setting("K4_WINDOWS_BIN") + "/" + name + ".exe"; }

// The name a Windows program has for itself under wine: its path on the
// drive that maps the root of the file system.
std::string windows_name(const std::string &name)
{
    std::string path = "Z:" + windows_program(name);
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// What a run printed, with the line ends of the host and the numbers that
// differ from run to run (issue dates, the server's time difference) or from
// host to host (the socket's descriptor: the Linux client's first free one,
// the lowest of the Windows platform's own from 3) made alike, and the
// client's own name as the Linux client's.
std::string comparable(std::string text, const std::string &own_name)
{
    text = std::regex_replace(text, std::regex("\r\n"), "\n");
    for (std::size_t at; !own_name.empty() && (at = text.find(own_name)) != std::string::npos;)
        text.replace(at, own_name.size(), client_name());
    text = std::regex_replace(text, std::regex("Issue date: [0-9]+"), "Issue date: N");
    text = std::regex_replace(text, std::regex("Closing socket [0-9]+"), "Closing socket N");
    return std::regex_replace(text, std::regex("delta_t = -?[0-9]+"), "delta_t = N");
}

k4test::run_result run_windows(const std::string &name, const std::vector<std::string> &args,
                               const k4test::env_list &env, const k4test::run_options &options = {})
{
    std::vector<std::string> all{windows_program(name)};
    all.insert(all.end(), args.begin(), args.end());
    k4test::run_result r = k4test::run_program(setting("K4_WINE"), all, env, options);
    r.out = comparable(r.out, windows_name(name));
    r.err = comparable(r.err, windows_name(name));
    return r;
}

// A ticket area of tktmgr.exe: made on construction, destroyed with it.
class windows_area {
public:
    windows_area(const k4test::site &s) : env_(s.env())
    {
        // The keeper that create starts is handed the standard error wine
        // started create with (wine passes it to every process it starts):
        // a file, so that no pipe of the test waits for the keeper's end.
        std::string err = s.dir().file("create-err");
        k4test::run_result r = k4test::run_program(
            "/bin/sh",
            {"-c", "exec \"$0\" \"$@\" 2>\"$K4_ERR_FILE\"", setting("K4_WINE"), windows_program("tktmgr"), "create"},
            with({{"K4_ERR_FILE", err}}));
        key_ = k4test::created_key(r.out);
        if (r.status != 0 || key_ == 0)
            ADD_FAILURE() << "tktmgr.exe create: " << r.status << " " << r.out << k4test::read_file(err);
    }
    ~windows_area()
    {
        if (key_ != 0)
            tktmgr({"destroy"});
    }
    windows_area(const windows_area &) = delete;
    windows_area &operator=(const windows_area &) = delete;

    uint32_t key() const { return key_; }
    k4test::env_list env() const { return with({{"KERBEROS_TICKETS", std::to_string(key_)}}); }
    k4test::run_result tktmgr(const std::vector<std::string> &args, const k4test::run_options &options = {}) const
    {
        return run_windows("tktmgr", args, env(), options);
    }
    k4test::run_result login(const std::string &who, const std::string &password) const
    {
        k4test::run_options o;
        o.input = password + "\n";
        return tktmgr({"login", who}, o);
    }

private:
    k4test::env_list with(const k4test::env_list &more) const
    {
        k4test::env_list e = env_;
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    k4test::env_list env_;
    uint32_t key_ = 0;
};

// The road's site with a second area, of tktmgr.exe, logged in as alice.
class WindowsRoad : public site_fixture {
protected:
    std::unique_ptr<windows_area> windows;

    bool after_login() override
    {
        windows = std::make_unique<windows_area>(s);
        if (windows->key() == 0)
            return false;
        k4test::run_result r = windows->login("alice@TEST.REALM", "alice-password");
        if (r.status != 0) {
            ADD_FAILURE() << "tktmgr.exe login: " << r.out << r.err;
            return false;
        }
        return true;
    }

    k4test::run_result windows_client(const std::vector<std::string> &args = {"server", "42"})
    {
        return run_windows("quendel-client", args, windows->env());
    }

    // The Linux client and then the Windows one, each with its own area:
    // the same status and, made comparable, the same texts.
    void expect_same_run(const char *what)
    {
        k4test::run_result linux_run = client();
        linux_run.out = comparable(linux_run.out, "");
        linux_run.err = comparable(linux_run.err, "");
        k4test::run_result windows_run = windows_client();
        ASSERT_FALSE(windows_run.timed_out) << what;
        EXPECT_EQ(windows_run.status, linux_run.status) << what << "\n--- the KDC's log:\n"
                                                        << s.kdcs().front().process->stderr_text();
        EXPECT_EQ(windows_run.out, linux_run.out) << what;
        EXPECT_EQ(windows_run.err, linux_run.err) << what;
    }
};

TEST_F(WindowsRoad, TicketGrantingThenCachedTicketAsTheLinuxClient)
{
    SKIP_WITHOUT_WINE();
    ASSERT_TRUE(start());
    expect_same_run("with only the ticket-granting ticket");
    k4test::run_result again = windows_client({"server", "7"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(std::string("The server says:\n") + greeting), std::string::npos) << again.out;
    expect_same_run("with the service ticket cached");
}

TEST_F(WindowsRoad, ArgumentAndLookupFailuresAsTheLinuxClient)
{
    SKIP_WITHOUT_WINE();
    ASSERT_TRUE(start());
    const std::vector<std::vector<std::string>> cases{{}, {"server"}, {"no-such-host", "42"}};
    for (const auto &args : cases) {
        k4test::run_result linux_run = client(args);
        k4test::run_result windows_run = windows_client(args);
        EXPECT_EQ(windows_run.status, linux_run.status) << args.size();
        EXPECT_EQ(windows_run.out, comparable(linux_run.out, "")) << args.size();
        EXPECT_EQ(windows_run.err, comparable(linux_run.err, "")) << args.size();
    }
}

class WindowsPeers : public WindowsRoad, public ::testing::WithParamInterface<failure_case> {};

TEST_P(WindowsPeers, FailsAsTheLinuxClient)
{
    SKIP_WITHOUT_WINE();
    const failure_case &c = GetParam();
    ASSERT_TRUE(start(c.kdc_args, c.server_args));
    expect_same_run(c.why);
}

INSTANTIATE_TEST_SUITE_P(Kdc, WindowsPeers, ::testing::ValuesIn(kdc_failures()));
INSTANTIATE_TEST_SUITE_P(Server, WindowsPeers, ::testing::ValuesIn(server_failures()));

// tktmgr.exe's own commands on the area it made: filled by login, listed,
// extended by the client, destroyed.
TEST_F(WindowsRoad, TktmgrCreatesFillsListsAndDestroys)
{
    SKIP_WITHOUT_WINE();
    ASSERT_TRUE(start());
    k4test::run_result list = windows->tktmgr({"list", "--utc"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind("ticket area: KERBEROS_TICKETS=" + std::to_string(windows->key()) +
                                 " (4096 bytes)\n"
                                 "principal: alice@TEST.REALM\nkrbtgt.TEST.REALM@TEST.REALM issued ",
                             0),
              0u)
        << list.out;
    EXPECT_EQ(road::count(list.out, "\n"), 3u) << list.out;

    ASSERT_EQ(windows_client().status, 0);
    list = windows->tktmgr({"list", "--utc"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\nquendel.server@TEST.REALM issued "), std::string::npos) << list.out;
    EXPECT_EQ(windows->tktmgr({"list", "-s"}).status, 0) << "a ticket-granting ticket that has not expired";

    // The Linux ticket manager's listing of its own area says the same.
    k4test::run_result linux_list = area->list();
    EXPECT_EQ(linux_list.status, 0);
    EXPECT_EQ(road::count(linux_list.out, "\n"), 3u) << "the native area holds what the native login wrote";

    k4test::run_result gone = windows->tktmgr({"destroy"});
    EXPECT_EQ(gone.status, 0) << gone.err;
    list = windows->tktmgr({"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("there is no ticket area with key " + std::to_string(windows->key())), std::string::npos)
        << list.err;
    // cmd.exe and PowerShell have no eval: the remedy is what they can run.
    EXPECT_NE(list.err.find("make one with: tktmgr create --shell cmd (or --shell powershell), then run the line "
                            "it prints"),
              std::string::npos)
        << list.err;
    k4test::run_result client_after = windows_client();
    EXPECT_EQ(client_after.status, 1);
    EXPECT_EQ(client_after.err, cannot("No ticket file (tf_util)"));
}

// The host's offset from UTC now, in minutes.
int host_offset_minutes()
{
    std::time_t t = std::time(nullptr);
    std::tm local{}, utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    return static_cast<int>(std::difftime(timegm(&local), timegm(&utc)) / 60);
}

// tktmgr.exe's listing in local time reads as the Linux tool's: the times
// in the same form, the zone named as the Linux tool names it ("UTC", not
// Windows' "Greenwich Standard Time"), or, in a zone Windows has no
// abbreviation for, by its offset.
TEST_F(WindowsRoad, TktmgrListShowsTimesAsTheLinuxTool)
{
    SKIP_WITHOUT_WINE();
    ASSERT_TRUE(start());
    k4test::run_result windows_list = windows->tktmgr({"list"});
    k4test::run_result linux_list = area->list();
    ASSERT_EQ(windows_list.status, 0) << windows_list.err;
    ASSERT_EQ(linux_list.status, 0) << linux_list.err;
    auto numbers_alike = [](const std::string &text) {
        return std::regex_replace(std::regex_replace(text, std::regex("\r\n"), "\n"), std::regex("[0-9]+"), "N");
    };
    std::string want = numbers_alike(linux_list.out);
    if (int offset = host_offset_minutes(); offset != 0) {
        char zone[64];
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        ASSERT_NE(std::strftime(zone, sizeof zone, " %Z", &local), 0u);
        const std::string by_offset = offset < 0 ? " -N" : " +N";
        for (std::size_t at; (at = want.find(zone)) != std::string::npos;)
            want.replace(at, std::strlen(zone), by_offset);
    }
    EXPECT_EQ(numbers_alike(windows_list.out), want);
    EXPECT_EQ(windows_list.out.find("Standard Time"), std::string::npos) << windows_list.out;
}

// The password comes from standard input when that is no console: the
// first line, or nothing at all.
TEST_F(WindowsRoad, TktmgrLoginReadsThePasswordFromStandardInput)
{
    SKIP_WITHOUT_WINE();
    ASSERT_TRUE(start());
    k4test::run_result none = windows->tktmgr({"login", "alice@TEST.REALM"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "tktmgr: login failed: no password given\n");
    k4test::run_result wrong = windows->login("alice@TEST.REALM", "not-her-password");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "tktmgr: login failed: password incorrect\n");
    EXPECT_EQ(windows->login("alice@TEST.REALM", "alice-password\r").status, 0) << "a CRLF line end";
}

// tktmgr.exe's remedy for a missing area, followed in cmd.exe as it says:
// create --shell cmd, the line it prints run (by for /f, as tktmgr(1)
// shows: through call, without which wine's cmd takes the line for a
// program's name), and the login that failed then works. PowerShell is not
// part of wine, so its form is not run here.
TEST_F(WindowsRoad, TheRemedyForAMissingAreaWorksInCmd)
{
    SKIP_WITHOUT_WINE();
    ASSERT_TRUE(start());
    k4test::run_options typed;
    typed.input = "alice-password\r\n";
    k4test::run_result failed = run_windows("tktmgr", {"login", "alice@TEST.REALM"}, s.env(), typed);
    EXPECT_EQ(failed.status, 1);
    const std::string remedy =
        "make one with: tktmgr create --shell cmd (or --shell powershell), then run the line "
        "it prints\n";
    ASSERT_NE(failed.err.find(remedy), std::string::npos) << failed.err;

    std::string bin = windows_name("tktmgr");
    bin.erase(bin.rfind('\\'));
    std::string batch = s.dir().write("remedy.cmd",
                                      "@echo off\r\n"
                                      "set PATH=" +
                                          bin +
                                          ";%PATH%\r\n"
                                          "for /f \"delims=\" %%i in ('tktmgr create --shell cmd') do call %%i\r\n"
                                          "tktmgr login alice@TEST.REALM\r\n"
                                          "if errorlevel 1 exit /b 1\r\n"
                                          "echo logged in to %KERBEROS_TICKETS%\r\n"
                                          "tktmgr destroy\r\n");
    // The keeper create starts holds the standard error wine was given: a
    // file, so that no pipe of the test waits for the keeper.
    std::string batch_name = "Z:" + batch;
    for (char &c : batch_name)
        if (c == '/')
            c = '\\';
    k4test::env_list env = s.env();
    env.emplace_back("K4_ERR_FILE", s.dir().file("remedy-err"));
    k4test::run_result fixed = k4test::run_program(
        "/bin/sh", {"-c", "exec \"$0\" cmd /c \"$1\" 2>\"$K4_ERR_FILE\"", setting("K4_WINE"), batch_name}, env, typed);
    std::string errors = k4test::read_file(s.dir().file("remedy-err"));
    EXPECT_EQ(fixed.status, 0) << fixed.out << errors;
    uint32_t key = 0;
    if (std::size_t at = fixed.out.find("logged in to "); at != std::string::npos)
        key = static_cast<uint32_t>(std::strtoul(fixed.out.c_str() + at + 13, nullptr, 10));
    EXPECT_NE(key, 0u) << fixed.out << errors;
}

}  // namespace

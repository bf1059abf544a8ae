// The end-to-end harness on its own, with shell scripts standing in for the
// peers: what the tests of the real programs rely on it for (separate
// streams, exit statuses, standard input, the hang guard, the listening
// line, cleanup of processes, directories and segments).
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

#include "support/harness.h"

using k4test::run_options;
using k4test::run_program;
using k4test::run_result;

namespace {

// A script in dir, executable.
std::string script(const k4test::temp_dir &dir, const std::string &name, const std::string &body)
{
    std::string p = dir.write(name, "#!/bin/sh\n" + body);
    // The scripts are started as programs by their path, so the owner needs the execute bit.
    chmod(p.c_str(), 0700);
    return p;
}

}  // namespace

TEST(Harness, RunKeepsStreamsApartAndReportsTheStatus)
{
    k4test::temp_dir dir;
    // Neither text ends in a newline, so the comparisons also show that nothing is added to a
    // stream.
    std::string s = script(dir, "t.sh", "printf 'to out'; printf 'to err' >&2; exit 3\n");
    run_result r = run_program(s, {});
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "to out");
    EXPECT_EQ(r.err, "to err");
}

TEST(Harness, RunPassesArgumentsAndInputUnchanged)
{
    k4test::temp_dir dir;
    // printf repeats its format for each argument, so "a b", "" and "--c" come out as "a b||--c|";
    // the two bars side by side are the empty argument. cat then copies the input behind them.
    std::string s = script(dir, "t.sh", "printf '%s|' \"$@\"; cat\n");
    run_options o;
    o.input = std::string("line one\nline two\n") + std::string(100000, 'x');  // more than a pipe holds
    run_result r = run_program(s, {"a b", "", "--c"}, {}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a b||--c|" + *o.input);
}

TEST(Harness, RunWithoutInputGivesAnEmptyStandardInput)
{
    k4test::temp_dir dir;
    // cat returns only at the end of its input, so "done" appears only if standard input ends
    // instead of waiting.
    std::string s = script(dir, "t.sh", "cat; echo done\n");
    run_result r = run_program(s, {});
    EXPECT_EQ(r.out, "done\n");
}

TEST(Harness, RunReplacesTheSiteVariablesOfTheTest)
{
    k4test::temp_dir dir;
    // ${K4_EXTRA-unset} prints "unset" only for a variable that does not exist; one set to nothing
    // would print empty brackets.
    std::string s = script(dir, "t.sh", "echo \"[$KRB_CONF][$KRB_HOSTS][$KERBEROS_TICKETS][${K4_EXTRA-unset}]\"\n");
    // KRB_CONF is also among the settings passed to the run, KRB_HOSTS is not: its empty brackets
    // show that the test's own value does not reach the script.
    setenv("KRB_CONF", "/from/the/test", 1);
    setenv("KRB_HOSTS", "/from/the/test", 1);
    run_result r = run_program(s, {}, {{"KERBEROS_TICKETS", "1"}, {"KRB_CONF", "a"}, {"KRB_CONF", "b"}});
    // Cleared before the check, so that later tests in this process do not inherit them.
    unsetenv("KRB_CONF");
    unsetenv("KRB_HOSTS");
    EXPECT_EQ(r.out, "[b][][1][unset]\n");  // the last setting of a name wins
}

TEST(Harness, RunReportsASignalAsItsNumberPlus128)
{
    k4test::temp_dir dir;
    // $$ is the shell's own process number, so the script itself dies by the signal: 128 + 9 =
    // 137.
    std::string s = script(dir, "t.sh", "kill -9 $$\n");
    EXPECT_EQ(run_program(s, {}).status, 128 + SIGKILL);
}

TEST(Harness, HangGuardKillsAndFailsTheTest)
{
    k4test::temp_dir dir;
    // exec turns the shell into sleep, so no child is left that could outlive the killed shell and
    // keep its output open.
    std::string s = script(dir, "t.sh", "echo started; exec sleep 60\n");
    run_options o;
    o.timeout_seconds = 1;
    run_result r;
    // The guard records a test failure of its own; the macro catches it and demands this text. The
    // result is still assigned, with the output written before the kill.
    EXPECT_NONFATAL_FAILURE(r = run_program(s, {}, {}, o), "killed after 1 s");
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.out, "started\n");
}

TEST(Harness, PeerIsListeningThenStopsOnSigterm)
{
    k4test::temp_dir dir;
    // The line on standard error comes before the listening line; the address and port expected
    // below are those the script prints.
    std::string s =
        script(dir, "peer.sh", "echo 'peer: starting' >&2; echo 'listening on 127.0.0.9:4321'; exec sleep 60\n");
    k4test::peer_process p;
    ASSERT_TRUE(p.start(s, {}, {}, dir.file("peer")));
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.address(), "127.0.0.9");
    EXPECT_EQ(p.port(), 4321);
    EXPECT_TRUE(p.wait_for_stderr("peer: starting"));
    EXPECT_FALSE(p.wait_for_stderr("never written", 0));
    // sleep does not handle SIGTERM and dies by it: 128 + 15 = 143.
    EXPECT_EQ(p.stop(), 128 + SIGTERM);
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.stop(), 128 + SIGTERM);  // a second stop only repeats the status
}

TEST(Harness, PeerThatExitsBeforeListeningIsReported)
{
    k4test::temp_dir dir;
    std::string s = script(dir, "peer.sh", "echo 'peer: cannot bind' >&2; exit 1\n");
    k4test::peer_process p;
    // The listening line never comes, so start has to notice the exit; the status and the error
    // text stay readable afterwards.
    EXPECT_FALSE(p.start(s, {}, {}, dir.file("peer")));
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.exit_status(), 1);
    EXPECT_EQ(p.stderr_text(), "peer: cannot bind\n");
}

TEST(Harness, PeerThatIgnoresSigtermIsKilled)
{
    k4test::temp_dir dir;
    // The empty trap makes the shell ignore SIGTERM, and its sleep children inherit that. Only
    // SIGKILL ends the loop, hence 137 and not 143.
    std::string s =
        script(dir, "peer.sh", "trap '' TERM; echo 'listening on 127.0.0.9:1'; while :; do sleep 1; done\n");
    k4test::peer_process p;
    ASSERT_TRUE(p.start(s, {}, {}, dir.file("peer")));
    EXPECT_EQ(p.stop(), 128 + SIGKILL);
}

TEST(Harness, TempDirIsRemovedWithItsContents)
{
    // Declared outside the block, so the path is still known once dir has been destroyed.
    std::string path;
    {
        k4test::temp_dir dir;
        path = dir.path();
        dir.write("a", "x");
        std::filesystem::create_directory(dir.file("sub"));
        // A file in a subdirectory makes the removal go below the top level.
        dir.write("sub/b", "y");
        EXPECT_EQ(k4test::read_file(dir.file("sub/b")), "y");
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Harness, FreePortsAreFreeOnEveryAddress)
{
    std::vector<std::string> addresses{k4test::fresh_loopback_address(), k4test::fresh_loopback_address(),
                                       k4test::fresh_loopback_address()};
    EXPECT_NE(addresses[0], addresses[1]);
    EXPECT_EQ(addresses[0].rfind("127.", 0), 0u);
    // One port has to be free on all three addresses at once; 0 means none was found.
    EXPECT_NE(k4test::free_udp_port(addresses), 0);
    EXPECT_NE(k4test::free_tcp_port(addresses), 0);
    EXPECT_EQ(k4test::free_udp_port({"192.0.2.1"}), 0);  // not an address of this host
}

TEST(Harness, KeysHaveOddParityAndReadBack)
{
    // Repeated because a single random key could have odd parity in all its bytes by chance.
    for (int i = 0; i < 50; ++i) {
        k4test::des_key k = k4test::random_key();
        for (unsigned char b : k)
            EXPECT_EQ(__builtin_popcount(b) % 2, 1);
        // Starts as all zeros, so it equals k only if the parse filled it in.
        k4test::des_key back{};
        ASSERT_TRUE(k4test::parse_key_hex(k4test::key_hex(k), &back));
        EXPECT_EQ(back, k);
    }
    k4test::des_key k{};
    // Sixteen characters with a last one that is no hex digit, then only fifteen digits.
    EXPECT_FALSE(k4test::parse_key_hex("0123456789abcdeg", &k));
    EXPECT_FALSE(k4test::parse_key_hex("0123456789abcde", &k));
}

TEST(Harness, RawAreaIsReadWrittenAndRemoved)
{
    // Kept outside the block to ask for the segment after the area is gone.
    uint32_t key = 0;
    {
        auto area = k4test::ticket_area::make_raw(64);
        key = area->key();
        ASSERT_NE(key, 0u);
        EXPECT_TRUE(k4test::segment_exists(key));
        EXPECT_EQ(area->segment_size(), 64u);
        area->write_header(64, 8, -1);
        EXPECT_EQ(area->buf_size(), 64);
        EXPECT_EQ(area->eof_ptr(), 8);
        EXPECT_EQ(area->sema(), -1);
        std::vector<unsigned char> b = area->bytes();
        ASSERT_EQ(b.size(), 64u);
        // The size 64 shows in the first byte, so its low byte is stored first. The -1 fills bytes
        // 6 and 7, right before offset 8, the eof_ptr written above.
        EXPECT_EQ(b[0], 64);
        EXPECT_EQ(b[6], 0xff);
        EXPECT_EQ(b[7], 0xff);
        // Five bytes from offset 60 would end at 65, one past the 64 of the area.
        EXPECT_NONFATAL_FAILURE(area->poke(60, {1, 2, 3, 4, 5}), "outside the area");
    }
    EXPECT_FALSE(k4test::segment_exists(key));
}

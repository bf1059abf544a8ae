// No copy of the password or a key outlives its use in tktmgr login: the
// real program runs under ptrace against a real k4kdc, and its whole private
// memory (heap, stack, static data, every anonymous mapping) is read from
// /proc when it exits, successful or not, and, against a silent KDC, while
// it waits for the answer: by then the password is gone, only the key it
// made is left. Looked for: any 8 bytes in a row of the password; the key
// of the password, the key of its folding (the key of the checksum), each
// with the round keys of its schedule and its bits spread one a byte; and
// the session key of the ticket-granting ticket the area holds afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/string_to_key.h"
#include "support/harness.h"
#include "whole_runs/key_traces.h"

namespace {

using key_traces::bytes;

constexpr const char *realm = "SCAN.REALM";

// A stretch of the process's private writable memory, as read from /proc.
struct region {
    std::string name;  // the mapping's path, "[heap]", "[stack]" or "anonymous"
    uintptr_t start;
    bytes content;
};

// Mappings larger than this are left out: only the address sanitizer's
// shadow memory is that large, reserved but not the program's data.
constexpr uintptr_t largest_region = uintptr_t{64} << 20;

// Every private writable mapping of the stopped, traced process `pid`.
std::vector<region> read_memory(pid_t pid)
{
    std::vector<region> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0) << "cannot read the memory of tktmgr: " << std::strerror(errno);
    std::string line;
    while (mem >= 0 && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        fields >> range >> perms >> offset >> dev >> inode;
        std::getline(fields >> std::ws, path);
        uintptr_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        uintptr_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (perms.size() < 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p' || hi - lo > largest_region)
            continue;
        region r{path.empty() ? "anonymous" : path, lo, bytes(hi - lo)};
        ssize_t got = ::pread(mem, r.content.data(), r.content.size(), static_cast<off_t>(lo));
        if (got <= 0)
            continue;
        r.content.resize(static_cast<std::size_t>(got));
        out.push_back(std::move(r));
    }
    if (mem >= 0)
        ::close(mem);
    EXPECT_FALSE(out.empty()) << "nothing of tktmgr's memory was read";
    return out;
}

struct secret {
    std::string what;
    bytes pattern;
};

// Fails the test for every secret found in the memory, naming where. The
// copies are searched with memmem: the sanitizer's allocator makes them
// tens of megabytes.
void expect_none_of(const std::vector<secret> &secrets, const std::vector<region> &memory, const std::string &when)
{
    for (const auto &s : secrets)
        for (const auto &r : memory) {
            const unsigned char *from = r.content.data(), *end = from + r.content.size();
            while (const void *hit =
                       ::memmem(from, static_cast<std::size_t>(end - from), s.pattern.data(), s.pattern.size())) {
                std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char *>(hit) - r.content.data());
                ADD_FAILURE() << when << ": " << s.what << " in " << r.name << " at 0x" << std::hex << r.start + at;
                from = static_cast<const unsigned char *>(hit) + 1;
            }
        }
}

// Every 8 bytes in a row of the password.
void add_password(const std::string &password, std::vector<secret> *out)
{
    for (std::size_t at = 0; at + 8 <= password.size(); at++)
        out->push_back({"password bytes " + std::to_string(at) + "-" + std::to_string(at + 7),
                        bytes(password.begin() + static_cast<std::ptrdiff_t>(at),
                              password.begin() + static_cast<std::ptrdiff_t>(at + 8))});
}

// A key, the non-zero round keys of its schedule and its spread bits.
void add_key(const std::string &what, const unsigned char *key, std::vector<secret> *out)
{
    out->push_back({what, bytes(key, key + 8)});
    out->push_back({what + ", its bits spread one a byte", key_traces::spread_bits(key)});
    struct heap_schedule {
        k4::des_key_schedule ks;
    };
    auto schedule = std::make_unique<heap_schedule>();
    ASSERT_EQ(k4::des_key_sched(key, schedule->ks), 0) << what;
    for (int r = 0; r < 16; r++) {
        bytes slot(schedule->ks[r]._, schedule->ks[r]._ + 8);
        if (slot != bytes(8, 0))
            out->push_back({what + ", round key " + std::to_string(r + 1), slot});
    }
    k4::krb_wipe(schedule.get(), sizeof *schedule);
}

// The password and what is made of it in tktmgr.
std::vector<secret> secrets_of(const std::string &password)
{
    std::vector<secret> out;
    add_password(password, &out);
    k4::string_to_key_steps steps{};
    EXPECT_TRUE(
        k4::des_string_to_key_steps(reinterpret_cast<const unsigned char *>(password.data()), password.size(), &steps));
    add_key("the key of the password", steps.key.data(), &out);
    add_key("the key of its folding", steps.intermediate.data(), &out);
    return out;
}

using inspect = std::function<void(const std::vector<region> &)>;

struct login_run {
    int status = -1;     // as run_result::status
    std::string output;  // standard output and error
};

// tktmgr login NAME run to its end under ptrace, the password on its
// standard input. At its exit, and, when `waiting` says so, once on the
// way, its memory is handed to the callbacks.
void run_traced_login(const k4test::env_list &env, const std::string &name, const std::string &input,
                      const std::function<bool()> &waiting, const inspect &while_waiting, const inspect &at_exit,
                      login_run *run)
{
    k4test::temp_dir dir;
    std::string out_path = dir.file("output");
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    for (const auto &[n, value] : env)
        ::setenv(n.c_str(), value.c_str(), 1);
    // The leak check at the exit would trace the process itself, which
    // a traced process cannot be.
    const char *asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    std::string program = k4test::bin_path("tktmgr");
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(program.c_str(), program.c_str(), "login", name.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(in[0]);
    ASSERT_GT(pid, 0);
    int w = 0;
    // The stop at the exec: from here on, a stop at its exit too.
    ASSERT_EQ(::waitpid(pid, &w, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(w)) << "tktmgr did not start under ptrace (" << w << ")";
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL), 0)
        << std::strerror(errno);
    ASSERT_EQ(::ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
    if (waiting) {
        bool waits = waiting();
        EXPECT_TRUE(waits) << "tktmgr login never waited";
        if (waits && ::kill(pid, SIGSTOP) == 0) {
            ASSERT_EQ(::waitpid(pid, &w, 0), pid);
            ASSERT_TRUE(WIFSTOPPED(w));
            if (WSTOPSIG(w) == SIGSTOP)
                while_waiting(read_memory(pid));
            ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);  // the SIGSTOP taken back
        }
    }
    for (;;) {
        ASSERT_EQ(::waitpid(pid, &w, 0), pid);
        if (WIFEXITED(w) || WIFSIGNALED(w))
            break;
        int sig = 0;
        if (w >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            at_exit(read_memory(pid));
        else
            sig = WSTOPSIG(w);  // a signal of its own: passed on
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(sig)));
    }
    run->status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    run->output = k4test::read_file(out_path);
}

struct login_case {
    const char *name;
    std::vector<std::string> kdc_switches;
    const char *who;      // the principal logged in as
    std::string typed;    // what is typed; empty: the user's password
    int status;           // tktmgr's exit status
    const char *message;  // a part of its output
};

void PrintTo(const login_case &c, std::ostream *os) { *os << c.name; }

class LoginScan : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(K4_CROSS_BUILD)
        GTEST_SKIP() << "a cross build: the programs run under an emulator, which cannot be traced; the native "
                        "build scans them";
#endif
        site_.add_realm(realm);
        site_.add_user("scan", "", realm, password_);
    }
    const std::string password_ = "a pass phrase thirty bytes lon";
    k4test::site site_;
};

class LoginLeftovers : public LoginScan, public ::testing::WithParamInterface<login_case> {};

}  // namespace

TEST_P(LoginLeftovers, NothingLeftAtTheEnd)
{
    const login_case &c = GetParam();
    ASSERT_TRUE(site_.start_kdcs(c.kdc_switches));
    k4test::ticket_area area(site_.env());
    const std::string typed = c.typed.empty() ? password_ : c.typed;
    std::vector<secret> secrets = secrets_of(typed);
    std::vector<region> at_exit;
    login_run run;
    run_traced_login(
        site_.env(area), c.who, typed + "\n", nullptr, nullptr, [&](const std::vector<region> &m) { at_exit = m; },
        &run);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    if (c.status == 0) {
        // The session key lives on in the area alone, which is not searched
        // (a shared mapping).
        for (const auto &[n, value] : site_.env(area))
            ::setenv(n.c_str(), value.c_str(), 1);
        auto cred = std::make_unique<k4::CREDENTIALS>();
        ASSERT_EQ(k4::krb_get_cred("krbtgt", realm, realm, cred.get()), 0);
        add_key("the ticket-granting session key", cred->session, &secrets);
        k4::krb_wipe(cred.get(), sizeof *cred);
    }
    expect_none_of(secrets, at_exit, "at the exit");
}

const login_case login_cases[] = {
    {"Success", {}, "scan", "", 0, ""},
    {"WrongPassword", {}, "scan", "another pass phrase, not scan's", 1, "password incorrect"},
    {"ReplySealedWithAnotherKey", {"--wrong-key"}, "scan", "", 1, "password incorrect"},
    {"UnknownPrincipal", {}, "nobody", "", 1, "knows no principal"},
    {"MalformedReply", {"--truncate", "40"}, "scan", "", 1, "malformed"},
    {"ClockFarAway", {"--clock-shift", "3600"}, "scan", "", 1, "clock"},
    {"AnotherTicketGranted", {"--reply-instance", "OTHER.REALM"}, "scan", "", 1, "granted"},
    // Refused as it is read: the part read so far must go too.
    {"PasswordTooLong", {}, "scan", std::string(150, 'p') + std::string(150, 'q') + "z", 1, "longer than 255"},
};

INSTANTIATE_TEST_SUITE_P(, LoginLeftovers, ::testing::ValuesIn(login_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// Against a silent KDC: while tktmgr waits for the answer, the password is
// gone already; at the exit (no answer), the key too.
TEST_F(LoginScan, PasswordGoneBeforeTheKdcIsAsked)
{
    ASSERT_TRUE(site_.start_kdcs({"--silent"}));
    k4test::ticket_area area(site_.env());
    std::vector<secret> password;
    add_password(password_, &password);
    std::vector<secret> everything = secrets_of(password_);
    std::vector<region> waiting, at_exit;
    auto &kdc = *site_.kdcs().front().process;
    login_run run;
    run_traced_login(
        site_.env(area), "scan", password_ + "\n", [&] { return kdc.wait_for_stderr("not answered (silent)", 30); },
        [&](const std::vector<region> &m) { waiting = m; }, [&](const std::vector<region> &m) { at_exit = m; }, &run);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no answer from the KDC"), std::string::npos) << run.output;
    EXPECT_FALSE(waiting.empty());
    expect_none_of(password, waiting, "while waiting for the KDC");
    expect_none_of(everything, at_exit, "at the exit");
}

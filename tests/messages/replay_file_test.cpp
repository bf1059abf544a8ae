// The one-host shared replay cache: what a file must be for the cache to
// use it, and what the processes that share it see: a request accepted by
// one is refused by every other, and by all of them after a restart or a
// removal of the file; of processes racing on one request exactly one
// accepts it; a process killed at any instant leaves the lock free and
// every request it accepted remembered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kerberos/server.h"
#include "messages/replay_fixture.h"

namespace {

using namespace replay_fixture;

// A private directory for the test's files, removed with them.
struct scratch {
    std::string dir;
    scratch()
    {
        char name[] = "/tmp/k4-replay-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            dir = name;
    }
    ~scratch()
    {
        // No shell: and a cast to void would not quiet the C library's
        // unused-result warning of system() under Debian's flags.
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    std::string file(const char *name) const { return dir + "/" + name; }
};

class ReplayFile : public ReplayTest {
protected:
    void TearDown() override
    {
        close();
        ReplayTest::TearDown();
    }

    // Opens the cache at path, as if at start + made_at on the clock, and
    // puts it behind krb_rd_req: krb_replay_file_open's status. A file made
    // long before start refuses nothing for having been made late.
    int use(const std::string &path, std::size_t entries = 1000, int32_t made_at = -1000)
    {
        close();
        int32_t now = clock_seconds;
        clock_seconds = msgs::clock_now + made_at;
        int status = k4::krb_replay_file_open(path.c_str(), entries, &file_);
        clock_seconds = now;
        if (status == 0)
            k4::krb_set_replay_cache(k4::krb_replay_file_check, file_);
        return status;
    }
    void close()
    {
        k4::krb_set_replay_cache(nullptr, nullptr);
        k4::krb_replay_file_close(file_);
        file_ = nullptr;
    }

    // Runs `work` in a child process (which shares the open cache) and returns its exit status.
    template <typename F>
    pid_t child(F work)
    {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);  // a child stuck on the lock ends the test instead of hanging it
            ::_exit(work());
        }
        return pid;
    }
    static int exit_status(pid_t pid)
    {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    scratch tmp_;
    k4::replay_file *file_ = nullptr;
};

// How a path can be unfit for the cache, each refused with its errno and nothing made or changed.
TEST_F(ReplayFile, UnfitFilesAreRefused)
{
    struct unfit_case {
        const char *what;
        int (*make)(const std::string &path);
        int expected_errno;
    };
    const unfit_case cases[] = {
        {"a symbolic link to a fresh name",
         [](const std::string &p) { return ::symlink((p + ".target").c_str(), p.c_str()); }, ELOOP},
        {"a directory", [](const std::string &p) { return ::mkdir(p.c_str(), 0700); }, EINVAL},
        {"a FIFO", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600); }, EINVAL},
        {"group may write it",
         [](const std::string &p) {
             return ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)) | ::chmod(p.c_str(), 0620);
         },
         EPERM},
        {"others may write it",
         [](const std::string &p) {
             return ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)) | ::chmod(p.c_str(), 0602);
         },
         EPERM},
        {"not a cache: bytes of another kind in a cache's size",
         [](const std::string &p) {
             std::string junk(64 + 2048 * 40, 'x');
             int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             bool ok = fd >= 0 && ::write(fd, junk.data(), junk.size()) == static_cast<ssize_t>(junk.size());
             return ::close(fd) | (ok ? 0 : -1);
         },
         EINVAL},
        {"a file too short for any cache",
         [](const std::string &p) {
             int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             bool ok = fd >= 0 && ::write(fd, "k4replay", 8) == 8;
             return ::close(fd) | (ok ? 0 : -1);
         },
         EINVAL},
    };
    int n = 0;
    for (const unfit_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = tmp_.file(("unfit" + std::to_string(n++)).c_str());
        ASSERT_EQ(c.make(path), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        errno = 0;
        k4::replay_file *f = reinterpret_cast<k4::replay_file *>(&n);
        EXPECT_EQ(k4::krb_replay_file_open(path.c_str(), 1000, &f), k4::KFAILURE);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(errno, c.expected_errno);
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
        struct stat target {};
        EXPECT_NE(::stat((path + ".target").c_str(), &target), 0) << "nothing made where a link points";
    }
    k4::replay_file *f = nullptr;
    for (std::size_t entries : {std::size_t{0}, std::size_t{1} << 29}) {
        errno = 0;
        EXPECT_EQ(k4::krb_replay_file_open(tmp_.file("bound").c_str(), entries, &f), k4::KFAILURE) << entries;
        EXPECT_EQ(errno, EINVAL);
    }
}

// Another user's file, however open its mode, is refused (the test needs
// root to give a file away).
TEST_F(ReplayFile, AnotherUsersFileIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    std::string path = tmp_.file("theirs");
    ASSERT_EQ(use(path), 0);
    close();
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    k4::replay_file *f = nullptr;
    errno = 0;
    EXPECT_EQ(k4::krb_replay_file_open(path.c_str(), 1000, &f), k4::KFAILURE);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(ReplayFile, IsMadePrivateWhateverTheUmask)
{
    mode_t saved = ::umask(0);
    std::string path = tmp_.file("cache");
    int status = use(path);
    ::umask(saved);
    ASSERT_EQ(status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_size, 64 + 2048 * 40) << "a header and twice the entries' slots";
    close();
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(use(path), 0) << "group may read it: the digests it holds open nothing";
}

// One worker accepts, every other worker, and every worker after a restart, refuses.
TEST_F(ReplayFile, ARequestAcceptedByOneProcessIsRefusedByTheOthers)
{
    std::string path = tmp_.file("cache");
    ASSERT_EQ(use(path), 0);
    auto recorded = request(joe_, {start, 7});
    ASSERT_NE(recorded, nullptr);
    const k4::KTEXT_ST *req = recorded.get();
    EXPECT_EQ(exit_status(child([&] { return read(req); })), 0) << "the first worker accepts";
    for (int worker = 0; worker < 3; worker++)
        EXPECT_EQ(exit_status(child([&] { return read(req); })), k4::RD_AP_REPEAT) << "worker " << worker;
    EXPECT_EQ(read(req), k4::RD_AP_REPEAT) << "the parent too";

    // A restart: every process gone, the cache opened again.
    close();
    ASSERT_EQ(use(path), 0);
    clock_seconds += 299;
    EXPECT_EQ(read(req), k4::RD_AP_REPEAT) << "after a restart";
    EXPECT_EQ(read({start + 299, 8}), 0) << "a new request is taken";
}

// The file removed while no server ran: the new one refuses what is
// stamped before its making while that may still be within the window.
TEST_F(ReplayFile, AFileMadeAgainRefusesWhatCameBeforeIt)
{
    std::string path = tmp_.file("cache");
    ASSERT_EQ(use(path), 0);
    auto recorded = request(joe_, {start, 7});
    ASSERT_EQ(read(recorded.get()), 0);
    close();
    ASSERT_EQ(::unlink(path.c_str()), 0);

    clock_seconds += 10;
    ASSERT_EQ(use(path, 1000, 10), 0);
    EXPECT_EQ(read(recorded.get()), k4::RD_AP_REPEAT) << "stamped before the file was made";
    EXPECT_EQ(read({start + 9, 1}), k4::RD_AP_REPEAT);
    EXPECT_EQ(read({start + 10, 1}), 0) << "stamped at its making";
    clock_seconds += 301;
    EXPECT_EQ(read({start + 10 + 20, 2}), 0) << "past the window the rule is no longer needed";
}

// Workers that race on one request, released at once: exactly one accepts it.
TEST_F(ReplayFile, OfProcessesRacingOnOneRequestExactlyOneAccepts)
{
    ASSERT_EQ(use(tmp_.file("cache")), 0);
    for (uint8_t round = 0; round < 20; round++) {
        auto contested = request(joe_, {start, round});
        const k4::KTEXT_ST *req = contested.get();
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> workers;
        for (int w = 0; w < 8; w++)
            workers.push_back(child([&] {
                ::close(go[1]);
                char c;
                return ::read(go[0], &c, 1) == 0 ? read(req) : -1;
            }));
        ::close(go[0]);
        ::close(go[1]);  // every worker's read returns now
        int accepted = 0, refused = 0;
        for (pid_t w : workers) {
            int status = exit_status(w);
            accepted += status == 0 ? 1 : 0;
            refused += status == k4::RD_AP_REPEAT ? 1 : 0;
        }
        EXPECT_EQ(accepted, 1) << "round " << int{round};
        EXPECT_EQ(refused, 7) << "round " << int{round};
    }
}

// A worker killed wherever it is, in the middle of an insertion or holding
// the lock: the next check is not kept waiting, and every request the
// worker had accepted is still refused.
TEST_F(ReplayFile, AKilledWorkerLeavesNoLockAndLosesNoEntry)
{
    ASSERT_EQ(use(tmp_.file("cache"), 100000), 0);
    uint32_t next = 0;
    for (int kill_at : {1, 7, 50, 200, 1000}) {
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const uint32_t first = next;
        pid_t worker = child([&] {
            ::close(told[0]);
            for (uint32_t i = first;; i++) {
                if (read({start - i % 300, static_cast<uint8_t>(i), i}) != 0)
                    return 1;
                if (::write(told[1], &i, sizeof i) != sizeof i)
                    return 2;
            }
        });
        ::close(told[1]);
        std::vector<uint32_t> accepted;
        uint32_t i = 0;
        while (static_cast<int>(accepted.size()) < kill_at && ::read(told[0], &i, sizeof i) == sizeof i)
            accepted.push_back(i);
        ::kill(worker, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(worker, &status, 0), worker);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker ran until killed";
        while (::read(told[0], &i, sizeof i) == sizeof i)
            accepted.push_back(i);
        ::close(told[0]);
        ASSERT_EQ(static_cast<int>(accepted.size()) >= kill_at, true);
        for (uint32_t a : accepted)
            ASSERT_EQ(read({start - a % 300, static_cast<uint8_t>(a), a}), k4::RD_AP_REPEAT) << a;
        // The request the worker may have been inserting when it died: refused or taken, never a hang.
        next = accepted.back() + 2;
        int last = read({start - (next - 1) % 300, static_cast<uint8_t>(next - 1), next - 1});
        EXPECT_TRUE(last == 0 || last == k4::RD_AP_REPEAT) << last;
    }
}

// Full is full for every process that shares the file, and the file keeps
// the size it was made with when opened for more.
TEST_F(ReplayFile, AFullFileRefusesInEveryProcess)
{
    std::string path = tmp_.file("cache");
    ASSERT_EQ(use(path, 1), 0);
    ASSERT_EQ(use(path, 100000), 0) << "an existing file is taken at its own size";
    int status = 0;
    uint32_t i = 0;
    for (; status == 0; i++) {
        ASSERT_LE(i, 1024u) << "more accepted than the file has slots";
        status = read({start - i % 300, static_cast<uint8_t>(i), i});
    }
    EXPECT_EQ(status, k4::K4_REPLAY_FULL);
    EXPECT_GE(i, 512u) << "the file's entries at least";
    const uint32_t refused = i - 1;
    const stamp again{start - refused % 300, static_cast<uint8_t>(refused), refused};
    EXPECT_EQ(exit_status(child([&] { return read(again) == k4::K4_REPLAY_FULL ? 0 : 1; })), 0)
        << "the request the parent could not take, in another process";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 + 1024 * 40);
}

TEST_F(ReplayFile, ACheckWithoutAFileIsRefused)
{
    k4::replay_entry e{};
    EXPECT_EQ(k4::krb_replay_file_check(&e, start, nullptr), k4::K4_REPLAY_UNAVAILABLE);
    k4::krb_replay_file_close(nullptr);
}

}  // namespace

// The ticket area's guards end to end, with the real programs on real
// segments: a lock word left behind by a process that died holding it is
// taken over by whoever comes next while a live holder keeps it, Ctrl-C
// never leaves `tktmgr list` holding the lock, and an area that is not the
// user's own is never used.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/road.h"

using k4test::run_result;

namespace {

constexpr const char *stale_trace = "Stale ticket file lock cleared.\n";
constexpr const char *stale_notice = "tktmgr: cleared a stale lock of the ticket area";

// The four ways into the area: the client's lookups and its save of a new
// ticket (the first run after a login), and the ticket manager's commands.
enum class way { client, list, login, destroy };
const way all_ways[] = {way::client, way::list, way::login, way::destroy};

const char *name_of(way w)
{
    switch (w) {
    case way::client:
        return "quendel-client";
    case way::list:
        return "tktmgr list";
    case way::login:
        return "tktmgr login";
    default:
        return "tktmgr destroy";
    }
}

// One realm with alice and the quendel server; each case gets an area of
// its own with alice logged in.
class AreaGuard : public road::site_fixture {
protected:
    void SetUp() override { ASSERT_TRUE(start({}, {}, false)); }

    std::unique_ptr<k4test::ticket_area> logged_in()
    {
        auto a = std::make_unique<k4test::ticket_area>(s.env());
        run_result r = a->login("alice@TEST.REALM", "alice-password");
        EXPECT_EQ(r.status, 0) << r.err;
        return a;
    }

    run_result go(way w, const k4test::ticket_area &a)
    {
        switch (w) {
        case way::client:
            return k4test::run_program("quendel-client", {"server", "42"}, s.env(a));
        case way::list:
            return a.list();
        case way::login:
            return a.login("alice@TEST.REALM", "alice-password");
        default:
            return a.tktmgr({"destroy"});
        }
    }
};

// ------------------------------------------------------------ stale locks

struct lock_case {
    int16_t word;
    bool holder_alive;
    const char *why;
};

TEST_F(AreaGuard, AStaleLockIsTakenOverAndALiveOneIsNot)
{
    const lock_case cases[] = {
        {1, false, "a reader that died holding the lock"},
        {-1, false, "a writer that died holding the lock"},
        {INT16_MAX, false, "dead readers up to the count's limit"},
        {-1, true, "a writer that is alive"},
        {1, true, "a reader that is alive"},
    };
    for (const lock_case &c : cases) {
        for (way w : all_ways) {
            SCOPED_TRACE(std::string(c.why) + ", through " + name_of(w));
            std::unique_ptr<k4test::ticket_area> a = logged_in();
            a->write_header(a->buf_size(), a->eof_ptr(), c.word);
            std::vector<unsigned char> before = a->bytes();
            a->detach();
            std::unique_ptr<k4test::segment_holder> holder;
            if (c.holder_alive) {
                holder = std::make_unique<k4test::segment_holder>(a->key());
                ASSERT_TRUE(holder->attached());
            }
            run_result r = go(w, *a);

            // A live reader shares the store with readers: only a writer is kept out.
            bool writer_way = w != way::list;
            bool refused = c.holder_alive && (c.word < 0 || writer_way);
            if (refused) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                if (w == way::client) {
                    EXPECT_EQ(r.err, road::cannot("Can't lock ticket file; try later (tf_util)"));
                    EXPECT_EQ(road::count(r.out, "Old ticket file in use.\n"), 1u) << r.out;
                } else {
                    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
                }
                EXPECT_EQ(r.out.find(stale_trace), std::string::npos);
                EXPECT_EQ(r.err.find(stale_notice), std::string::npos);
                EXPECT_TRUE(k4test::segment_exists(a->key()));
                EXPECT_EQ(a->bytes(), before) << "the live holder's word and the area stay as they were";
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            if (c.holder_alive) {
                // A reader joining live readers: nothing was stale.
                EXPECT_EQ(r.err.find(stale_notice), std::string::npos) << r.err;
                EXPECT_EQ(a->sema(), c.word);
                continue;
            }
            if (w == way::client) {
                EXPECT_EQ(road::count(r.out, stale_trace), 1u) << r.out;
                EXPECT_NE(r.out.find(road::greeting), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(road::count(r.err, stale_notice), 1u) << r.err;
            }
            if (w == way::destroy) {
                EXPECT_FALSE(k4test::segment_exists(a->key()));
                continue;
            }
            EXPECT_EQ(a->sema(), 0) << "the word is free again";
            run_result l = a->list();
            EXPECT_EQ(l.status, 0) << l.err;
            EXPECT_EQ(road::count(l.out, "krbtgt.TEST.REALM@TEST.REALM issued "), 1u) << l.out;
            EXPECT_EQ(road::count(l.out, "quendel.server@TEST.REALM issued"), w == way::client ? 1u : 0u)
                << "the client saved its new ticket\n"
                << l.out;
        }
    }
}

// A command that holds the lock, and what the lock word reads meanwhile.
struct holding_case {
    const char *command;
    int16_t held;  // 1: a reader, -1: the writer
};

// Ctrl-C (or TERM, or HUP) while `tktmgr list` reads, or while `tktmgr
// login` writes, ends it only once the lock is free, and a login's new
// ticket is whole. tktmgr-held, the tests' build of the same commands,
// keeps the lock held for TKTMGR_TEST_HOLD seconds (a login's in the middle
// of its write), long enough to signal it then.
TEST_F(AreaGuard, InterruptedCommandLeavesTheLockFree)
{
    const holding_case cases[] = {{"list", 1}, {"login", -1}};
    for (const holding_case &c : cases) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string("tktmgr ") + c.command + ", signal " + std::to_string(sig));
            std::unique_ptr<k4test::ticket_area> a = logged_in();
            std::vector<unsigned char> before = a->bytes();
            std::string tktmgr = k4test::bin_path("tktmgr-held");
            k4test::env_list env = s.env(*a);
            int input[2];
            ASSERT_EQ(pipe(input), 0);
            pid_t pid = fork();
            if (pid == 0) {
                for (const auto &[name, value] : env)
                    setenv(name.c_str(), value.c_str(), 1);
                setenv("TKTMGR_TEST_HOLD", "3", 1);
                dup2(input[0], STDIN_FILENO);
                close(input[0]);
                close(input[1]);
                int null = open("/dev/null", O_RDWR);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                if (std::strcmp(c.command, "login") == 0)
                    execl(tktmgr.c_str(), "tktmgr", "login", "alice@TEST.REALM", static_cast<char *>(nullptr));
                else
                    execl(tktmgr.c_str(), "tktmgr", c.command, static_cast<char *>(nullptr));
                _exit(127);
            }
            ASSERT_GT(pid, 0);
            close(input[0]);
            const char password[] = "alice-password\n";
            (void)!write(input[1], password, sizeof password - 1);
            close(input[1]);
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // only to catch a hang
            while (a->sema() != c.held && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(a->sema(), c.held) << "it never took the lock";
            kill(pid, sig);
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "the signal still ends it, status " << st;
            EXPECT_EQ(a->sema(), 0) << "the lock was released before the signal took effect";
            if (c.held > 0) {
                EXPECT_EQ(a->bytes(), before) << "a reader changes nothing";
                continue;
            }
            EXPECT_NE(a->bytes(), before) << "the new ticket was published";
            a->detach();
            run_result l = a->list();
            EXPECT_EQ(l.status, 0) << l.err;
            EXPECT_EQ(road::count(l.out, "krbtgt.TEST.REALM@TEST.REALM issued "), 1u) << l.out;
        }
    }
}

// The pause is the tests' build alone: the shipped tktmgr, given the same
// setting, lists and logs in at once. The guard is only there to catch the
// old hold, which kept it 60 seconds.
TEST_F(AreaGuard, ShippedTktmgrTakesNoTestHold)
{
    std::unique_ptr<k4test::ticket_area> a = logged_in();
    k4test::env_list env = s.env(*a);
    env.emplace_back("TKTMGR_TEST_HOLD", "60");
    k4test::run_options o;
    o.timeout_seconds = 30;
    run_result l = k4test::run_program("tktmgr", {"list"}, env, o);
    EXPECT_FALSE(l.timed_out) << "tktmgr list held the lock for the tests' setting";
    EXPECT_EQ(l.status, 0) << l.err;
    o.input = "alice-password\n";
    run_result g = k4test::run_program("tktmgr", {"login", "alice@TEST.REALM"}, env, o);
    EXPECT_FALSE(g.timed_out) << "tktmgr login held the lock for the tests' setting";
    EXPECT_EQ(g.status, 0) << g.err;
}

// ------------------------------------------------------------ a program that waits

// What keeps a program waiting between two uses of the area.
enum class wait_kind { login_password, login_kdc, client_kdc, client_server };

const char *name_of(wait_kind k)
{
    switch (k) {
    case wait_kind::login_password:
        return "tktmgr login waiting for its password";
    case wait_kind::login_kdc:
        return "tktmgr login waiting for the KDC";
    case wait_kind::client_kdc:
        return "quendel-client waiting for the KDC";
    default:
        return "quendel-client waiting for the server";
    }
}

// A quendel server that takes a connection and its request and never
// answers, on the server port of one address.
class mute_server {
public:
    mute_server(const std::string &address, uint16_t port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        int one = 1;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
            setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(listener_, 1) != 0)
            ADD_FAILURE() << "cannot listen on " << address << ":" << port << ": " << std::strerror(errno);
    }
    ~mute_server()
    {
        for (int fd : {conn_, listener_})
            if (fd >= 0)
                close(fd);
    }
    mute_server(const mute_server &) = delete;
    mute_server &operator=(const mute_server &) = delete;
    // Whether a client connected and sent its first bytes within `seconds`.
    bool request_came(int seconds)
    {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) != 1 || (conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) < 0)
            return false;
        pollfd c{conn_, POLLIN, 0};
        char b;
        return poll(&c, 1, seconds * 1000) == 1 && recv(conn_, &b, 1, MSG_PEEK) == 1;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
};

// Beside TEST.REALM, a KDC that never answers; a configuration file that
// sends TEST.REALM's requests there keeps a program waiting for the KDC.
class WaitingProgram : public AreaGuard {
protected:
    void describe() override
    {
        AreaGuard::describe();
        s.add_realm("QUIET.REALM");
        s.kdcs_of("QUIET.REALM").front()->extra_args = {"--silent"};
        mute = &s.add_server("MUTE.TEST.LOCAL", "TEST.REALM");  // no quendeld: the test listens there
    }

    k4test::server_host *mute = nullptr;
    std::unique_ptr<mute_server> listening;  // on mute's address, while a client waits for it

    k4test::peer_process &quiet_kdc() { return *s.kdcs_of("QUIET.REALM").front()->process; }

    // Starts a program that uses the area and then waits, and returns it
    // once it waits; null (with a test failure) when it never did.
    std::unique_ptr<k4test::background_program> waiting(wait_kind k, const k4test::ticket_area &a)
    {
        k4test::env_list env = s.env(a);
        if (k == wait_kind::login_password) {
            auto p = k4test::background_program::on_terminal("tktmgr", {"login", "alice@TEST.REALM"}, env);
            if (!p->wait_for_terminal("Password for alice@TEST.REALM: ", 30)) {
                ADD_FAILURE() << "no password prompt: " << p->terminal_text();
                return nullptr;
            }
            return p;
        }
        if (k == wait_kind::client_server) {
            listening.reset();  // the last one's port is free again first
            listening = std::make_unique<mute_server>(mute->address, s.server_port());
            auto p = std::make_unique<k4test::background_program>("quendel-client",
                                                                  std::vector<std::string>{"mute", "42"}, env);
            if (!listening->request_came(20)) {
                ADD_FAILURE() << "the client never reached the server";
                return nullptr;
            }
            return p;
        }
        env.emplace_back(
            "KRB_CONF",
            s.dir().write("quiet.conf", "TEST.REALM\nTEST.REALM " + s.kdcs_of("QUIET.REALM").front()->hostname + "\n"));
        const std::string unanswered = "not answered (silent)";
        std::size_t before = road::count(quiet_kdc().stderr_text(), unanswered);
        std::unique_ptr<k4test::background_program> p;
        if (k == wait_kind::login_kdc)
            p = std::make_unique<k4test::background_program>(
                "tktmgr", std::vector<std::string>{"login", "alice@TEST.REALM"}, env, "alice-password\n");
        else
            p = std::make_unique<k4test::background_program>("quendel-client", std::vector<std::string>{"server", "42"},
                                                             env);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // only to catch a hang
        while (road::count(quiet_kdc().stderr_text(), unanswered) == before) {
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the quiet KDC was never asked: " << quiet_kdc().stderr_text();
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return p;
    }

    // `tktmgr list` killed while it holds the area's read lock: the lock
    // word stays 1 with nobody holding it.
    void leave_stale_lock(const k4test::ticket_area &a)
    {
        k4test::env_list env = s.env(a);
        env.emplace_back("TKTMGR_TEST_HOLD", "20");
        k4test::background_program list("tktmgr-held", {"list"}, env);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // only to catch a hang
        while (a.sema() != 1 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(list.end_with(SIGKILL), 128 + SIGKILL);
        EXPECT_EQ(a.sema(), 1) << "the killed list left its lock behind";
        a.detach();
    }
};

// A program waiting for a password or for the KDC has let go of the area,
// so a lock left by a killed program is found stale by whoever comes.
TEST_F(WaitingProgram, AStaleLockIsClearedWhileAnotherProgramWaits)
{
    for (wait_kind k :
         {wait_kind::login_password, wait_kind::login_kdc, wait_kind::client_kdc, wait_kind::client_server}) {
        for (way next : {way::client, way::destroy}) {
            SCOPED_TRACE(std::string(name_of(k)) + ", then " + name_of(next));
            std::unique_ptr<k4test::ticket_area> a = logged_in();
            std::unique_ptr<k4test::background_program> waiter = waiting(k, *a);
            ASSERT_NE(waiter, nullptr);
            leave_stale_lock(*a);
            EXPECT_EQ(a->attachments(), 0) << "the waiting program still has the area attached";

            run_result r = go(next, *a);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            if (next == way::client) {
                EXPECT_EQ(road::count(r.out, stale_trace), 1u) << r.out;
                EXPECT_NE(r.out.find(road::greeting), std::string::npos) << r.out;
                EXPECT_EQ(a->sema(), 0);
            } else {
                EXPECT_EQ(road::count(r.err, stale_notice), 1u) << r.err;
                EXPECT_FALSE(k4test::segment_exists(a->key()));
            }
        }
    }
}

// ------------------------------------------------------------ foreign areas

struct access_case {
    uint32_t mode;
    bool foreign;  // owned by another user
    const char *why;
};

TEST_F(AreaGuard, OnlyTheUsersOwnPrivateAreaIsUsed)
{
    constexpr uint32_t nobody = 65534;
    const access_case cases[] = {
        {0600, false, "the user's own, 0600"}, {0640, false, "group may read"},    {0604, false, "others may read"},
        {0660, false, "group may change"},     {0666, false, "anyone may change"}, {0600, true, "another user's, 0600"},
    };
    for (const access_case &c : cases) {
        for (way w : all_ways) {
            SCOPED_TRACE(std::string(c.why) + ", through " + name_of(w));
            std::unique_ptr<k4test::ticket_area> a = logged_in();
            uint32_t me = geteuid();
            if (!a->set_owner(c.foreign ? nobody : me, c.mode)) {
                if (c.foreign)
                    GTEST_SKIP() << "this user cannot give a segment to uid " << nobody << ": " << std::strerror(errno);
                FAIL() << "cannot set the mode: " << std::strerror(errno);
            }
            std::vector<unsigned char> before = a->bytes();
            run_result r = go(w, *a);

            bool used = !c.foreign && (c.mode & 077) == 0;
            if (used) {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                continue;
            }
            if (w == way::destroy && !c.foreign) {
                // Its owner may destroy it: that is the way out.
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_FALSE(k4test::segment_exists(a->key()));
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", c.mode);
            std::string which =
                c.foreign ? "belongs to uid " + std::to_string(nobody) + ", not" : std::string("mode ") + mode;
            if (w == way::client) {
                EXPECT_EQ(r.err, std::string("tf_init: ticket area ") +
                                     (c.foreign ? "belongs to uid " + std::to_string(nobody) + ", not to uid " +
                                                      std::to_string(me) + "\n"
                                                : std::string("mode ") + mode + " lets group or others in\n") +
                                     road::cannot("Can't access ticket file (tf_util)"));
            } else {
                EXPECT_EQ(r.err.rfind("tktmgr: ", 0), 0u) << r.err;
                EXPECT_NE(r.err.find(which), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("tktmgr create"), std::string::npos) << "the way out: " << r.err;
                EXPECT_EQ(r.out, "");
            }
            EXPECT_TRUE(k4test::segment_exists(a->key()));
            EXPECT_EQ(a->bytes(), before) << "not a byte written";
        }
    }
}

}  // namespace

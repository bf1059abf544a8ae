// A writer killed at any instant loses no ticket. The writer is a child
// process that the test single-steps (ptrace) through a save of a ticket and
// through a re-login, and kills with SIGKILL right after each store that
// changed a byte of the area, one run for each such store. A reader must
// then open the area (taking over the dead writer's lock), find nothing
// damaged, and see what it held before the write or what it holds after it;
// only a re-login, which overwrites in place, may in between leave an area
// that plainly holds no ticket. And a writer paused after each such store,
// alive and holding what it holds, keeps every reader out until the area
// holds the new content whole: a reader let in sees the old or the new.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "kerberos/tkt_record.h"
#include "support/harness.h"

using namespace k4;

namespace {

constexpr std::size_t area_bytes = 1024;

// Only to catch a writer that never ends: a save takes a few thousand steps.
constexpr long step_limit = 5'000'000;

// One credential as the store holds it.
struct cred {
    const char *service;
    const char *instance;
    const char *realm;
    des_cblock key;
    int lifetime;
    int kvno;
    int ticket_length;
    int ticket_tag;  // the ticket's bytes count up from here
    int32_t date;
};

KTEXT_ST ticket_of(const cred &c)
{
    KTEXT_ST t{};
    t.length = static_cast<int16_t>(c.ticket_length);
    for (int i = 0; i < t.length; i++)
        t.dat[i] = static_cast<unsigned char>(c.ticket_tag + i);
    return t;
}

// The lengths are chosen so that the end of the data moves across a 256-byte
// boundary with each write (200 to 307 for the save, 307 to 165 for the
// re-login): both bytes of the end marker change, and a marker torn between
// them points into a record.
const cred old_tgt{"krbtgt", "TEST.REALM", "TEST.REALM", {1, 2, 3, 4, 5, 6, 7, 8}, 96, 1, 135, 0x10, 1'700'000'000};
const cred svc_ticket{"quendel", "server", "TEST.REALM", {9, 10, 11, 12, 13, 14, 15, 16}, 96, 3,
                      60,        0x80,     1'700'000'100};
const cred new_tgt{"krbtgt", "TEST.REALM", "TEST.REALM", {17, 18, 19, 20, 21, 22, 23, 24}, 120, 2,
                   100,      0xc0,         1'700'000'200};

int login_as_alice(const cred &c)
{
    KTEXT_ST t = ticket_of(c);
    return tf_replace("alice", "", c.service, c.instance, c.realm, c.key, c.lifetime, c.kvno, &t, c.date);
}

int save(const cred &c)
{
    KTEXT_ST t = ticket_of(c);
    return save_credentials(c.service, c.instance, c.realm, c.key, c.lifetime, c.kvno, &t, c.date);
}

// What a reader is shown of one credential: every field the store gives.
std::string shown(const char *service, const char *instance, const char *realm, const unsigned char *key, int lifetime,
                  int kvno, const KTEXT_ST &ticket, int32_t date)
{
    std::string s = std::string(" | ") + service + "." + instance + "@" + realm + " key ";
    char hex[3];
    for (int i = 0; i < 8; i++) {
        std::snprintf(hex, sizeof hex, "%02x", key[i]);
        s += hex;
    }
    s += " life " + std::to_string(lifetime) + " kvno " + std::to_string(kvno) + " ticket";
    for (int i = 0; i < ticket.length; i++) {
        std::snprintf(hex, sizeof hex, "%02x", ticket.dat[i]);
        s += hex;
    }
    return s + " date " + std::to_string(date);
}

std::string shown(const cred &c)
{
    return shown(c.service, c.instance, c.realm, c.key, c.lifetime, c.kvno, ticket_of(c), c.date);
}

// What a reader finds in the area named by KERBEROS_TICKETS, in the terms
// of shown(), or the status that stopped it.
std::string reader_view()
{
    int r = tf_init("", 0);
    if (r != KSUCCESS)
        return "tf_init " + std::to_string(r);
    char name[ANAME_SZ], inst[INST_SZ];
    if ((r = tf_get_pname(name)) != KSUCCESS || (r = tf_get_pinst(inst)) != KSUCCESS)
        return "principal " + std::to_string(r);
    std::string v = std::string(name) + "." + inst;
    CREDENTIALS c{};
    while ((r = tf_get_cred(&c)) == KSUCCESS)
        v += shown(c.service, c.instance, c.realm, c.session, c.lifetime, c.kvno, c.ticket_st, c.issue_date);
    tf_close();
    return r == -1 ? v : v + " | tf_get_cred " + std::to_string(r);
}

// A write under test: what the area holds first, the write, and what a
// reader may see after a kill.
struct write_case {
    const char *what;
    int (*first)();  // fills a fresh area
    int (*write)();
    std::string before;
    std::string after;
    bool may_be_empty;  // overwrites in place: "no ticket" is acceptable in between
};

const write_case cases[] = {
    {"a save of a service ticket", [] { return login_as_alice(old_tgt); }, [] { return save(svc_ticket); },
     "alice." + shown(old_tgt), "alice." + shown(old_tgt) + shown(svc_ticket), false},
    {"a re-login", [] { return login_as_alice(old_tgt) != 0 ? 1 : save(svc_ticket); },
     [] { return login_as_alice(new_tgt); }, "alice." + shown(old_tgt) + shown(svc_ticket), "alice." + shown(new_tgt),
     true},
};

const std::string no_ticket = "tf_init " + std::to_string(NO_TKT_FIL);

// A child process, traced by this one, that has filled its area with the
// case's first content and is stopped just before the write.
class traced_writer {
public:
    explicit traced_writer(const write_case &c)
    {
        pid_ = fork();
        if (pid_ == 0) {
            if (c.first() != 0)
                _exit(3);
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(77);
            raise(SIGSTOP);
            _exit(c.write() == 0 ? 0 : 4);
        }
        int st = 0;
        if (pid_ < 0 || waitpid(pid_, &st, 0) != pid_) {
            why_ = "fork or wait failed";
            pid_ = -1;
        } else if (WIFEXITED(st)) {
            why_ = WEXITSTATUS(st) == 77 ? "ptrace is refused here" : "the first content could not be written";
            pid_ = -1;
        } else {
            // The writer must never outlive the test.
            ptrace(PTRACE_SETOPTIONS, pid_, nullptr, reinterpret_cast<void *>(long{PTRACE_O_EXITKILL}));
        }
    }
    ~traced_writer()
    {
        if (pid_ > 0)
            kill_now();
    }
    traced_writer(const traced_writer &) = delete;
    traced_writer &operator=(const traced_writer &) = delete;

    // Empty while the writer stands ready; otherwise why it does not.
    const std::string &why_not() const { return why_; }

    // One instruction; false once the writer has ended (its exit status in
    // *status).
    bool step(int *status)
    {
        int st = 0;
        if (ptrace(PTRACE_SINGLESTEP, pid_, nullptr, nullptr) != 0 || waitpid(pid_, &st, 0) != pid_) {
            *status = -1;
            pid_ = -1;
            return false;
        }
        if (WIFSTOPPED(st))
            return true;
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }

    // SIGKILL, and waits until the host has taken the process down.
    void kill_now()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string why_;
};

// One run of the case's writer on a fresh area, single-stepped: at_store,
// when given, is called with the writer paused right after each store that
// changed the area (with the count of stores so far), and the writer is
// killed right after the kill_after-th (0: at once; -1: never, the write
// finishes). What a reader then sees goes into *view; the number of stores
// seen into *stores. False, with the reason in *why, when the writer could
// not be run so.
bool stepped_run(const write_case &c, int kill_after, const std::function<void(int)> &at_store, std::string *view,
                 int *stores, std::string *why)
{
    std::unique_ptr<k4test::ticket_area> a = k4test::ticket_area::make_raw(area_bytes);
    a->write_header(area_bytes, static_cast<uint16_t>(TKT_HDR_SZ), 0);
    k4test::env_setting named("KERBEROS_TICKETS", a->env_value().c_str());
    traced_writer w(c);
    if (!w.why_not().empty()) {
        *why = w.why_not();
        return false;
    }
    std::vector<unsigned char> seen = a->bytes();
    *stores = 0;
    int status = 0;
    long steps = 0;
    for (;;) {
        if (*stores == kill_after) {
            w.kill_now();
            break;
        }
        if (++steps > step_limit) {
            *why = "the writer did not end within " + std::to_string(step_limit) + " steps";
            return false;
        }
        if (!w.step(&status)) {
            if (status != 0) {
                *why = "the writer ended with status " + std::to_string(status);
                return false;
            }
            break;
        }
        std::vector<unsigned char> now = a->bytes();
        if (now != seen) {
            seen = std::move(now);
            ++*stores;
            if (at_store)
                at_store(*stores);
        }
    }
    // The reader must be the area's one attachment, as after a real kill.
    a->detach();
    *view = reader_view();
    if (int16_t s = a->sema(); s != 0)
        *view += " | lock word left at " + std::to_string(s);
    a->detach();
    return true;
}

bool killed_run(const write_case &c, int kill_after, std::string *view, int *stores, std::string *why)
{
    return stepped_run(c, kill_after, {}, view, stores, why);
}

const char *const ptrace_refused_skip =
    "this host refuses ptrace to its programs (a container's seccomp profile, or "
    "kernel.yama.ptrace_scope=3): allow it to run this test";
const char *const qemu_skip =
    "under qemu-user, which cannot single-step the writer (no ptrace for its guests); "
    "runs in every native build";

}  // namespace

TEST(PausedWriter, KeepsReadersOutUntilTheNewContentIsWhole)
{
    if (std::getenv("K4_UNDER_QEMU") != nullptr)
        GTEST_SKIP() << qemu_skip;
    const std::string kept_out = "tf_init " + std::to_string(TKT_FIL_LCK);
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> wrong;
        // The reader's own steps on the lock word leave it as they found it.
        auto look = [&](int store) {
            std::string view = reader_view();
            if (view != c.before && view != c.after && view != kept_out)
                wrong.push_back("after store " + std::to_string(store) + ": " + view);
        };
        std::string view, why;
        int stores = 0;
        if (!stepped_run(c, -1, look, &view, &stores, &why)) {
            if (why == "ptrace is refused here")
                GTEST_SKIP() << ptrace_refused_skip;
            FAIL() << why;
        }
        ASSERT_EQ(view, c.after) << "the write, not killed";
        ASSERT_GE(stores, 4) << "the single-stepping saw no stores";
        for (const std::string &w : wrong)
            ADD_FAILURE() << "a reader let in while the writer is paused sees " << w << "\nnot the area before\n  "
                          << c.before << "\nnor after\n  " << c.after;
    }
}

TEST(KilledWriter, LeavesTheAreaAsBeforeOrAfter)
{
    if (std::getenv("K4_UNDER_QEMU") != nullptr)
        GTEST_SKIP() << qemu_skip;
    bool refused = false;
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.before, c.after);
        std::string view, why;
        int stores = 0;
        if (!killed_run(c, -1, &view, &stores, &why)) {
            refused = why == "ptrace is refused here";
            if (refused)
                break;
            FAIL() << why;
        }
        ASSERT_EQ(view, c.after) << "the write, not killed";
        // The lock, the record's fields and the end marker at least.
        ASSERT_GE(stores, 4) << "the single-stepping saw no stores";
        for (int k = 0; k <= stores; k++) {
            SCOPED_TRACE("killed after store " + std::to_string(k) + " of " + std::to_string(stores));
            int again = 0;
            ASSERT_TRUE(killed_run(c, k, &view, &again, &why)) << why;
            if (view == c.before || view == c.after || (c.may_be_empty && view == no_ticket))
                continue;
            ADD_FAILURE() << "a reader sees\n  " << view << "\nnot the area before\n  " << c.before << "\nnor after\n  "
                          << c.after << (c.may_be_empty ? "\nnor one without tickets" : "");
        }
    }
    // Outside the case's trace, so that the reason stays one line.
    if (refused)
        GTEST_SKIP() << ptrace_refused_skip;
}

// The store on real System V segments: finding the area through
// KERBEROS_TICKETS, the lock shared between processes (readers and writers
// forked side by side, the ticket manager among them), and tktmgr end to end.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "kerberos/tkt_lifecycle.h"
#include "support/harness.h"

using namespace k4;

namespace {

const std::string tktmgr = k4test::bin_path("tktmgr");

// A fresh segment under a random key, named by KERBEROS_TICKETS while the
// object lives, removed afterwards.
class shm_area {
public:
    // IPC_EXCL makes shmget fail on a key already in use, so the loop draws another key, up to 100
    // times, instead of joining someone else's segment. With header false the area keeps the zero
    // bytes that a new segment starts with.
    explicit shm_area(std::size_t size = 4096, bool header = true)
    {
        std::random_device rd;
        std::uniform_int_distribution<uint32_t> pick(1, 0x7fffffff);
        for (int i = 0; i < 100 && shmid_ < 0; i++) {
            key_ = pick(rd);
            shmid_ = shmget(static_cast<key_t>(key_), size, IPC_CREAT | IPC_EXCL | 0600);
        }
        EXPECT_GE(shmid_, 0) << "no segment could be made";
        base_ = static_cast<unsigned char *>(shmat(shmid_, nullptr, 0));
        if (header) {
            // buf_size is a 16-bit field, so a larger segment is recorded as 65535.
            set16(0, static_cast<uint16_t>(size > 65535 ? 65535 : size));
            // eof_ptr 8 is the first byte after the header, which marks an area with no data. The
            // sema at offset 6 needs no write because a new segment is zero-filled.
            set16(4, 8);
        }
        env_.emplace("KERBEROS_TICKETS", std::to_string(key_).c_str());
    }
    ~shm_area()
    {
        // The store is closed before the segment goes, so a test that stopped at a failed ASSERT
        // doesn't leave this process with an open store for the next test.
        tf_close();
        shmctl(shmid_, IPC_RMID, nullptr);
        shmdt(base_);
    }
    // A copy would remove and detach the same segment a second time in its destructor.
    shm_area(const shm_area &) = delete;
    shm_area &operator=(const shm_area &) = delete;

    uint32_t key() const { return key_; }
    int shmid() const { return shmid_; }
    unsigned char *base() { return base_; }
    // Stores the low byte first whatever the host's byte order: 1000 is 0x03e8, so 0xe8 goes to
    // off and 0x03 to off + 1.
    void set16(std::size_t off, uint16_t v)
    {
        base_[off] = static_cast<unsigned char>(v);
        base_[off + 1] = static_cast<unsigned char>(v >> 8);
    }
    uint16_t get16(std::size_t off) const { return static_cast<uint16_t>(base_[off] | (base_[off + 1] << 8)); }
    // The cast to a signed type matters: a writer's lock is stored as 0xffff and has to read as
    // -1, while a positive value counts the readers.
    int16_t sema() const { return static_cast<int16_t>(get16(6)); }

private:
    uint32_t key_ = 0;
    int shmid_ = -1;
    unsigned char *base_ = nullptr;
    // Optional because the key is known only once the constructor's body has found a free one.
    std::optional<k4test::env_setting> env_;  // KERBEROS_TICKETS naming this segment
};

// A program's exit status and what it wrote.
struct run_result {
    // -1 stands for a shell that did not exit normally, which can't be confused with a real exit
    // status of 0 to 255.
    int status;
    std::string out;
    std::string err;
};

// Runs a shell command line with the test's environment (KERBEROS_TICKETS
// included) and standard input from /dev/null.
run_result run(const std::string &cmd)
{
    k4test::temp_dir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    // The braces put the redirections around the whole command line, so a list joined with && or ;
    // is captured as one. A redirection inside cmd still wins for its own command, which the
    // /dev/full test relies on. The newline ends cmd before the closing brace.
    int st = std::system(("{ " + cmd + "\n} >" + out + " 2>" + err + " </dev/null").c_str());
    // Both files are read while dir is still in scope, since the return value is built before the
    // locals are destroyed.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, k4test::read_file(out), k4test::read_file(err)};
}

// Runs f in a child process and returns its exit status.
template <typename F>
pid_t spawn(F f)
{
    // The parent gets the child's pid back at once, and wait_status collects the result later, so
    // several children can run side by side. The child leaves through _exit, which skips exit
    // handlers and the flushing of buffered output copied from the parent. Of f's result just the
    // low 8 bits arrive, so -1 would be seen as 255.
    pid_t pid = fork();
    if (pid == 0)
        _exit(f());
    return pid;
}

// A child killed by a signal gives 128 plus the signal number, as a shell does, so a crash by
// signal 11 reads as 139 and not as success.
int wait_status(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A ticket whose bytes tell which writer and which round made it.
KTEXT_ST tagged_ticket(int writer, int round)
{
    // The length stays between 1 and 90. For writer 99, round 0: 99 * 37 = 3663, the remainder by
    // 90 is 63, so the ticket has 64 bytes. Since length and contents both follow from the two
    // numbers, a checker can rebuild the ticket instead of storing it.
    KTEXT_ST t{};
    t.length = static_cast<int16_t>(1 + (writer * 37 + round * 11) % 90);
    for (int i = 0; i < t.length; i++)
        t.dat[i] = static_cast<unsigned char>(writer * 31 + round * 7 + i);
    return t;
}

// Makes p the owner and stores one ticket, krbtgt.R@R, with lifetime 96, kvno 1 and issue date
// 1000. The readers below look that ticket up by name. A failing ASSERT here leaves this helper
// but not the test that called it.
void seed_principal()
{
    des_cblock key = {1, 2, 3, 4, 5, 6, 7, 8};
    KTEXT_ST t = tagged_ticket(99, 0);
    ASSERT_EQ(tf_replace("p", "", "krbtgt", "R", "R", key, 96, 1, &t, 1000), 0);
}

}  // namespace

TEST(Segment, KerberosTicketsNamesTheSegmentByItsLow32Bits)
{
    // A size that is no multiple of a page shows that the exact segment size is reported, not a
    // rounded one.
    shm_area a(1000);
    std::size_t size = 0;
    ASSERT_NE(tkt_ptr(&size), nullptr);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(tkt_ptr(), tkt_ptr()) << "attached once and kept";
    seed_principal();
    char realm[40];
    ASSERT_EQ(krb_get_tf_realm("", realm), 0);
    EXPECT_STREQ(realm, "R");
    // 2^32 + key names the same segment.
    std::string wide = std::to_string((uint64_t{1} << 32) + a.key());
    // The variable is changed directly, behind the back of a's own setting. With key 5 the text
    // would be 4294967301, whose low 32 bits are 5 again.
    setenv("KERBEROS_TICKETS", wide.c_str(), 1);
    ASSERT_EQ(krb_get_tf_realm("", realm), 0);
    // Each krb_get_tf_realm call has to give back the lock it took, or the count would still be
    // above 0.
    EXPECT_EQ(a.sema(), 0);
}

TEST(Segment, NoSuchSegmentIsNoArea)
{
    // The key outlives the inner block, whose end removes the segment, so it is a key that was
    // valid a moment ago.
    uint32_t gone;
    {
        shm_area a;
        gone = a.key();
    }
    // The area's own setting ended with its block, so the variable has to be set again by hand.
    setenv("KERBEROS_TICKETS", std::to_string(gone).c_str(), 1);
    EXPECT_EQ(tf_init("", 0), NO_TKT_FIL);
    char realm[40];
    EXPECT_EQ(krb_get_tf_realm("", realm), NO_TKT_FIL);
    unsetenv("KERBEROS_TICKETS");
}

// The smaller of buf_size and the segment bounds every read and the room.
TEST(Segment, SegmentSmallerThanBufSizeBoundsTheStore)
{
    shm_area a(4096);
    a.set16(0, 60000);  // buf_size claims far more than the segment holds
    seed_principal();
    std::size_t size = 0;
    ASSERT_NE(tkt_ptr(&size), nullptr);
    // With size at 4096 this makes eof_ptr 4097. That lies well inside the claimed 60000, so a
    // check against buf_size alone would accept it and read past the segment.
    a.set16(4, static_cast<uint16_t>(size + 1));
    char realm[40];
    EXPECT_EQ(krb_get_tf_realm("", realm), TKT_FIL_FMT);
    // A refusal for bad format must not leave the lock taken.
    EXPECT_EQ(a.sema(), 0);
}

TEST(Segment, AWriterIsRefusedWhileAnotherProcessReads)
{
    shm_area a;
    seed_principal();
    // The parent holds the store open for reading during the whole exchange, so sema stays at 1 or
    // above while the children try.
    ASSERT_EQ(tf_init("", 0), 0);
    EXPECT_EQ(a.sema(), 1);
    des_cblock key = {};
    KTEXT_ST t = tagged_ticket(1, 1);
    // The child's result travels as its exit status, so the store's error code can be compared
    // directly in the parent.
    pid_t writer = spawn([&] { return save_credentials("s", "i", "R", key, 96, 1, &t, 1); });
    EXPECT_EQ(wait_status(writer), TKT_FIL_LCK);
    pid_t reader = spawn([] {
        CREDENTIALS c;
        return krb_get_cred("krbtgt", "R", "R", &c);
    });
    EXPECT_EQ(wait_status(reader), 0) << "readers share the store";
    // The ticket manager is a separate program that finds the area through the inherited
    // environment, so it meets the same lock as the forked children.
    run_result d = run(tktmgr + " destroy");
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("in use"), std::string::npos) << d.err;
    // The second reader raised the count and lowered it again, and the refused writer and destroy
    // left it alone, so the parent's own 1 remains.
    EXPECT_EQ(a.sema(), 1);
    tf_close();
    EXPECT_EQ(a.sema(), 0);
    // Size 0 with no flags just looks the key up and can't create anything. Getting the same id
    // back shows it is still the old segment and not a new one under that key.
    EXPECT_EQ(shmget(static_cast<key_t>(a.key()), 0, 0), a.shmid()) << "destroy must not have removed it";
}

TEST(Segment, AReaderIsRefusedWhileAnotherProcessWrites)
{
    shm_area a;
    seed_principal();
    // Mode 1 opens for writing, which sets sema to -1 and shuts out readers as well as other
    // writers.
    ASSERT_EQ(tf_init("", 1), 0);
    EXPECT_EQ(a.sema(), -1);
    pid_t reader = spawn([] {
        CREDENTIALS c;
        return krb_get_cred("krbtgt", "R", "R", &c);
    });
    EXPECT_EQ(wait_status(reader), TKT_FIL_LCK);
    run_result l = run(tktmgr + " list");
    EXPECT_EQ(l.status, 1);
    // The refusal must come before any output, so a caller never takes part of a list for the
    // whole.
    EXPECT_EQ(l.out, "");
    EXPECT_NE(l.err.find("in use"), std::string::npos) << l.err;
    tf_close();
    EXPECT_EQ(a.sema(), 0);
}

// Readers, writers and the ticket manager at once on one segment: no record
// lost or torn, and the lock free at the end.
TEST(Segment, ConcurrentReadersWritersAndListsKeepEveryRecord)
{
    constexpr int writers = 3;
    constexpr int rounds = 40;
    constexpr int readers = 3;
    constexpr int reads = 400;
    shm_area a(65535);
    seed_principal();
    using clock = std::chrono::steady_clock;

    std::vector<pid_t> kids;
    for (int w = 0; w < writers; w++) {
        kids.push_back(spawn([w] {
            auto give_up = clock::now() + std::chrono::seconds(60);  // only to catch a hang
            for (int i = 0; i < rounds; i++) {
                des_cblock key = {static_cast<unsigned char>(w), static_cast<unsigned char>(i)};
                KTEXT_ST t = tagged_ticket(w, i);
                std::string service = std::string("w").append(std::to_string(w));
                std::string inst = std::to_string(i);
                for (;;) {
                    int r = save_credentials(service.c_str(), inst.c_str(), "R", key, i, w, &t, w * 1000 + i);
                    if (r == 0)
                        break;
                    if (r != TKT_FIL_LCK || clock::now() > give_up)
                        return 10 + (r & 0x7f);
                    usleep(50);
                }
            }
            return 0;
        }));
    }
    for (int r = 0; r < readers; r++) {
        kids.push_back(spawn([] {
            for (int i = 0; i < reads; i++) {
                CREDENTIALS c;
                int code = krb_get_cred("krbtgt", "R", "R", &c);
                if (code == TKT_FIL_LCK) {
                    sched_yield();
                    continue;
                }
                if (code != 0 || c.ticket_st.length != tagged_ticket(99, 0).length)
                    return 20;
                // A whole pass: every record published so far reads whole.
                int open = tf_init("", 0);
                if (open == TKT_FIL_LCK)
                    continue;
                if (open != 0)
                    return 23;
                if (tf_get_pname(c.pname) != 0 || tf_get_pinst(c.pinst) != 0)
                    return 21;
                int got;
                while ((got = tf_get_cred(&c)) == 0) {
                }
                if (got != -1)
                    return 22;
                usleep(100);
            }
            return 0;
        }));
    }
    kids.push_back(spawn([] {
        for (int i = 0; i < 20; i++) {
            run_result l = run(tktmgr + " list");
            if (l.status == 1 && l.err.find("in use") != std::string::npos)
                continue;
            if (l.status != 0 || l.out.find("\nprincipal: p@R\nkrbtgt.R@R issued ") == std::string::npos)
                return 30;
        }
        return 0;
    }));
    for (pid_t k : kids)
        EXPECT_EQ(wait_status(k), 0) << "child " << k;

    EXPECT_EQ(a.sema(), 0);
    ASSERT_EQ(tf_init("", 0), 0);
    CREDENTIALS c;
    ASSERT_EQ(tf_get_pname(c.pname), 0);
    ASSERT_EQ(tf_get_pinst(c.pinst), 0);
    ASSERT_EQ(tf_get_cred(&c), 0);
    EXPECT_STREQ(c.service, "krbtgt");
    std::vector<std::vector<int>> seen(writers, std::vector<int>(rounds, 0));
    int got;
    int last_round[writers] = {-1, -1, -1};
    while ((got = tf_get_cred(&c)) == 0) {
        int w = c.kvno;
        int i = c.lifetime;
        ASSERT_TRUE(w >= 0 && w < writers && i >= 0 && i < rounds) << c.service;
        EXPECT_EQ(std::string(c.service), std::string("w").append(std::to_string(w)));
        EXPECT_EQ(std::string(c.instance), std::to_string(i));
        EXPECT_EQ(c.issue_date, w * 1000 + i);
        KTEXT_ST t = tagged_ticket(w, i);
        ASSERT_EQ(c.ticket_st.length, t.length);
        EXPECT_EQ(0, std::memcmp(c.ticket_st.dat, t.dat, static_cast<std::size_t>(t.length)));
        EXPECT_EQ(c.session[0], w);
        EXPECT_EQ(c.session[1], i);
        EXPECT_GT(i, last_round[w]) << "one writer's records keep their order";
        last_round[w] = i;
        seen[w][i]++;
    }
    EXPECT_EQ(got, -1);
    for (int w = 0; w < writers; w++)
        for (int i = 0; i < rounds; i++)
            EXPECT_EQ(seen[w][i], 1) << "writer " << w << " round " << i;
    EXPECT_EQ(a.sema(), 0);
}

// ------------------------------------------------------------ tktmgr

TEST(Tktmgr, CreateListDestroy)
{
    if (std::getenv("K4_UNDER_QEMU") != nullptr)
        GTEST_SKIP() << "under qemu-user, whose IPC_STAT hands an s390x program shm_perm.mode shifted by 16 bits; "
                        "runs in every native build";
    run_result c = run(tktmgr + " create --size 1000");
    // Removed by the key it was made with, whatever the checks below find.
    k4test::segment_guard cleanup(k4test::created_key(c.out));
    uint32_t key = cleanup.key();
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_NE(key, 0u) << c.out;
    EXPECT_EQ(c.out, "KERBEROS_TICKETS=" + std::to_string(key) + "; export KERBEROS_TICKETS;\n");
    EXPECT_EQ(c.err, "");

    int id = shmget(static_cast<key_t>(key), 0, 0);
    ASSERT_GE(id, 0);
    shmid_ds st{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &st), 0);
    EXPECT_EQ(st.shm_perm.mode & 0777, 0600u) << "only the owner may read or change tickets";
    EXPECT_EQ(st.shm_segsz, 1000u);

    setenv("KERBEROS_TICKETS", std::to_string(key).c_str(), 1);
    std::size_t size = 0;
    unsigned char *base = tkt_ptr(&size);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base[0] | (base[1] << 8), 1000) << "buf_size";
    EXPECT_EQ(base[4] | (base[5] << 8), 8) << "eof_ptr of an empty area";
    EXPECT_EQ(base[6] | (base[7] << 8), 0) << "sema";

    run_result empty = run(tktmgr + " list");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "tktmgr: the ticket area with key " + std::to_string(key) +
                             " holds no tickets; log in with: tktmgr login\n");

    des_cblock key1 = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
    KTEXT_ST t{};
    t.length = 56;
    ASSERT_EQ(tf_replace("alice", "admin", "krbtgt", "EXAMPLE.ORG", "EXAMPLE.ORG", key1, 96, 1, &t,
                         1797649445),  // 2026-12-19 03:04:05 UTC
              0);
    t.length = 12;
    ASSERT_EQ(save_credentials("quendel", "", "EXAMPLE.ORG", key1, 12, 3, &t, 0), 0);
    run_result l = run(tktmgr + " list --utc");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out,
              "ticket area: KERBEROS_TICKETS=" + std::to_string(key) +
                  " (1000 bytes)\n"
                  "principal: alice.admin@EXAMPLE.ORG\n"
                  "krbtgt.EXAMPLE.ORG@EXAMPLE.ORG issued 2026-12-19 03:04:05 UTC, expired 2026-12-19 11:04:05 UTC "
                  "(lifetime 8h00m), kvno 1, ticket 56 bytes\n"
                  "quendel@EXAMPLE.ORG issued 1970-01-01 00:00:00 UTC, expired 1970-01-01 01:00:00 UTC "
                  "(lifetime 1h00m), kvno 3, ticket 12 bytes\n");
    EXPECT_EQ(l.out.find("deadbeef"), std::string::npos) << "no key is ever listed";
    EXPECT_EQ(l.out.find("DEADBEEF"), std::string::npos) << "no key is ever listed";

    run_result again = run(tktmgr + " create --key " + std::to_string(key));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(again.out, "");

    run_result d = run(tktmgr + " destroy");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "") << "a removed segment's key names nothing, whoever is still attached: nothing is left";
    EXPECT_LT(shmget(static_cast<key_t>(key), 0, 0), 0) << "the segment must be gone";
    // This process is still attached: it sees nothing but zero bytes.
    bool zero = true;
    for (std::size_t i = 0; i < size; i++)
        zero = zero && base[i] == 0;
    EXPECT_TRUE(zero) << "destroy must overwrite every byte";
    EXPECT_EQ(tf_init("", 0), NO_TKT_FIL);

    run_result gone = run(tktmgr + " list");
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "tktmgr: there is no ticket area with key " + std::to_string(key) +
                            " (KERBEROS_TICKETS): it was destroyed or never made; make one with: eval \"$(tktmgr "
                            "create)\"\n");
    // Destroying it again finds nothing to do, and says so rather than
    // offering to make an area.
    run_result twice = run(tktmgr + " destroy");
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "tktmgr: there is no ticket area with key " + std::to_string(key) +
                             " (KERBEROS_TICKETS) to destroy: it was destroyed already or never made\n");
    unsetenv("KERBEROS_TICKETS");
}

TEST(Tktmgr, EvalSetsTheVariable)
{
    // What create printed comes out first, so that the segment is removed by
    // the key it was made with even when a later step fails.
    run_result r =
        run("created=$(" + tktmgr + " create) && echo \"$created\" && eval \"$created\" && " + tktmgr +
            " list; echo \"list=$?\"; " + tktmgr + " destroy && echo destroyed; echo \"variable=$KERBEROS_TICKETS\"");
    k4test::segment_guard cleanup(k4test::created_key(r.out));
    const std::string key = std::to_string(cleanup.key());
    ASSERT_NE(cleanup.key(), 0u) << r.out << r.err;
    EXPECT_EQ(r.out,
              "KERBEROS_TICKETS=" + key + "; export KERBEROS_TICKETS;\nlist=1\ndestroyed\nvariable=" + key + "\n")
        << "an empty area lists as a failure; " << r.err;
    EXPECT_EQ(r.err, "tktmgr: the ticket area with key " + key + " holds no tickets; log in with: tktmgr login\n");
    EXPECT_FALSE(k4test::segment_exists(cleanup.key())) << "destroy must have removed it";
}

// A key that cannot be written out names an area nobody could find again:
// create removes it and fails, with a fresh key and with a given one.
TEST(Tktmgr, CreateWhoseKeyCannotBeWrittenLeavesNoArea)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    std::random_device rd;
    const std::string given = std::to_string(std::uniform_int_distribution<uint32_t>(1, 0x7fffffff)(rd));
    for (const std::string &args : {std::string("create"), "create --key " + given}) {
        // Writing to /dev/full fails with "No space left on device". This inner redirection
        // overrides the one in run, so r.out stays empty and the key has to be taken from the
        // error message.
        run_result r = run(tktmgr + " " + args + " >/dev/full");
        const std::string said = "tktmgr: cannot write the new area's key ";
        ASSERT_EQ(r.err.rfind(said, 0), 0u) << args << ": " << r.err;
        // stoul stops at the space after the digits. The ASSERT above makes sure that the message
        // really starts with the expected words before the rest is parsed.
        const uint32_t key = static_cast<uint32_t>(std::stoul(r.err.substr(said.size())));
        k4test::segment_guard cleanup(key);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, said + std::to_string(key) +
                             " to standard output (No space left on device); the area is removed again\n")
            << args;
        // A bare create picks its own key, so there is no expected value to compare it with.
        if (args != "create") {
            EXPECT_EQ(std::to_string(key), given);
        }
        EXPECT_FALSE(k4test::segment_exists(key)) << args << ": the area is left behind";
    }
}

TEST(Tktmgr, FailuresAndUsage)
{
    unsetenv("KERBEROS_TICKETS");
    const std::string unset =
        "tktmgr: KERBEROS_TICKETS is not set, so there is no ticket area to use; make one with: eval \"$(tktmgr "
        "create)\"\n";
    struct row {
        std::string args;
        int status;
        std::string err_start;  // the whole message when the status is 1
        const char *why;
    } rows[] = {
        {"", 2, "tktmgr: no command given\n", "no command"},
        {"frobnicate", 2, "tktmgr: unknown command \"frobnicate\"\n", "unknown command"},
        {"--bogus", 2, "tktmgr: unknown option --bogus\n", "unknown option before the command"},
        {"list extra", 2, "tktmgr: list takes no argument \"extra\"\n", "list takes no argument"},
        {"list -x", 2, "tktmgr: list: unknown option -x\n", "list's unknown option"},
        {"destroy extra", 2, "tktmgr: destroy takes no argument \"extra\"\n", "destroy takes no argument"},
        {"destroy --force", 2, "tktmgr: destroy: unknown option --force\n", "destroy takes no option"},
        {"create --size", 2, "tktmgr: create: --size wants a value\n", "option without its value"},
        {"create --key", 2, "tktmgr: create: --key wants a value\n", "option without its value"},
        {"create --size 7", 2, "tktmgr: --size wants a number from 8 to 65535, not \"7\"\n", "size below the header"},
        {"create --size 65536", 2, "tktmgr: --size wants a number from 8 to 65535, not \"65536\"\n",
         "size past the 16-bit buf_size"},
        {"create --size 12x", 2, "tktmgr: --size wants a number from 8 to 65535, not \"12x\"\n", "trailing text"},
        {"create --key 0", 2, "tktmgr: --key wants a number from 1 to 4294967295, not \"0\"\n", "key 0 names no area"},
        {"create --key 4294967296", 2, "tktmgr: --key wants a number from 1 to 4294967295, not \"4294967296\"\n",
         "key wider than 32 bits"},
        {"create --key -5", 2, "tktmgr: --key wants a number from 1 to 4294967295, not \"-5\"\n", "negative key"},
        {"create --bogus", 2, "tktmgr: create: unknown option --bogus\n", "unknown option"},
        {"list", 1, unset, "no variable"},
        {"list --utc", 1, unset, "no variable"},
        {"destroy", 1, "tktmgr: KERBEROS_TICKETS is not set, so there is no ticket area to destroy\n",
         "no variable: nothing to destroy, and no area to make"},
    };
    for (const row &r : rows) {
        run_result got = run(tktmgr + " " + r.args);
        // A create that should have been refused but made a segment leaves none.
        k4test::segment_guard cleanup(k4test::created_key(got.out));
        EXPECT_EQ(got.status, r.status) << r.why;
        EXPECT_EQ(got.err.rfind(r.err_start, 0), 0u) << r.why << ": " << got.err;
        if (r.status == 2)
            EXPECT_NE(got.err.find("\nusage: tktmgr create"), std::string::npos) << r.why << ": " << got.err;
        else
            EXPECT_EQ(got.err, r.err_start) << r.why;
        EXPECT_EQ(got.out, "") << r.why;
    }
    for (const char *option : {"--help", "-h"}) {
        run_result help = run(tktmgr + " " + option);
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_EQ(help.out.rfind("usage: tktmgr create", 0), 0u) << option;
        EXPECT_NE(help.out.find("-d, --debug"), std::string::npos) << "the traces switch is shown";
        EXPECT_EQ(help.err, "") << option;
    }
}

TEST(Tktmgr, DamagedAreaListsAsAFailure)
{
    shm_area a;
    seed_principal();
    a.set16(4, 9000);  // eof_ptr past the area
    run_result l = run(tktmgr + " list");
    EXPECT_EQ(l.status, 1);
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(l.err, "tktmgr: the ticket area with key " + std::to_string(a.key()) +
                         " is damaged (bad format); remove it and make a new one with: tktmgr destroy; eval "
                         "\"$(tktmgr create)\"\n");
    EXPECT_EQ(a.sema(), 0);
}

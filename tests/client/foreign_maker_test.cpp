// Ticket areas that another local user made, played with real user ids: the
// maker gives its segment to the victim (IPC_SET) and stays attached, able to
// read whatever lands in it, or makes a new one under the key of an area the
// victim has just destroyed. Every way into such an area refuses it without
// changing a byte; and tktmgr tells another user's area from a missing one.
// The victim is this (root) process's user and an unprivileged one in turn:
// root may attach any segment, a plain user only one the host lets it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/road.h"
#include "kerberos/krb.h"

using k4test::run_result;

namespace {

const std::string password = "alice-password";

// The ways into the area, each run as the victim.
enum class way { library, client, list, list_silent, login, destroy };
const way all_ways[] = {way::library, way::client, way::list, way::list_silent, way::login, way::destroy};

const char *name_of(way w)
{
    switch (w) {
    case way::library:
        return "the library's lookups and save";
    case way::client:
        return "quendel-client";
    case way::list:
        return "tktmgr list";
    case way::list_silent:
        return "tktmgr list -s";
    case way::login:
        return "tktmgr login";
    default:
        return "tktmgr destroy";
    }
}

// A local user: this process's own (root), or another user id.
struct player {
    std::optional<uint32_t> uid;
    uint32_t id() const { return uid ? *uid : static_cast<uint32_t>(geteuid()); }
    std::string name() const { return uid ? "uid " + std::to_string(*uid) : "root"; }
};

// One realm with alice and the quendel server; the users are played by
// spare user ids, which may read the site's files.
class ForeignMaker : public road::site_fixture {
protected:
    player maker, plain_victim;

    void SetUp() override
    {
        std::vector<uint32_t> ids = k4test::spare_users(2);
        if (ids.size() < 2)
            GTEST_SKIP()
                << "playing other local users needs root able to take on other user ids; this test runs as uid "
                << geteuid();
        maker.uid = ids[0];
        plain_victim.uid = ids[1];
        ASSERT_TRUE(start({}, {}, false));
        // The site's directory is private to the test; its files are not.
        ASSERT_EQ(chmod(s.dir().path().c_str(), 0711), 0);
    }

    run_result run(const player &who, const std::string &program, const std::vector<std::string> &args, uint32_t key,
                   const std::optional<std::string> &input = {})
    {
        k4test::env_list env = s.env();
        env.emplace_back("KERBEROS_TICKETS", std::to_string(key));
        k4test::run_options o;
        o.user = who.uid;
        o.input = input;
        return k4test::run_program(program, args, env, o);
    }

    run_result tktmgr(const player &who, const std::vector<std::string> &args, uint32_t key)
    {
        bool login = args.front() == "login";
        return run(who, "tktmgr", args, key, login ? std::optional<std::string>(password + "\n") : std::nullopt);
    }

    run_result go(way w, const player &who, uint32_t key)
    {
        switch (w) {
        case way::library:
            return library(who, key);
        case way::client:
            return run(who, "quendel-client", {"server", "42"}, key);
        case way::list:
            return tktmgr(who, {"list"}, key);
        case way::list_silent:
            return tktmgr(who, {"list", "-s"}, key);
        case way::login:
            return tktmgr(who, {"login", "alice@TEST.REALM"}, key);
        default:
            return tktmgr(who, {"destroy"}, key);
        }
    }

    // The lookups and the save of the library, called in a child process as
    // `who`: their three codes in `out`.
    static run_result library(const player &who, uint32_t key)
    {
        int out[2];
        if (pipe(out) != 0)
            return {};
        pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            if (who.uid && !k4test::become_user(*who.uid))
                _exit(127);
            setenv("KERBEROS_TICKETS", std::to_string(key).c_str(), 1);
            char realm[k4::REALM_SZ];
            k4::CREDENTIALS c;
            k4::des_cblock session = {1, 2, 3, 4, 5, 6, 7, 8};
            k4::KTEXT_ST t{};
            t.length = 40;
            std::string codes =
                std::to_string(k4::krb_get_tf_realm("", realm)) + " " +
                std::to_string(k4::krb_get_cred("krbtgt", "TEST.REALM", "TEST.REALM", &c)) + " " +
                std::to_string(k4::save_credentials("quendel", "server", "TEST.REALM", session, 96, 1, &t, 0));
            (void)!write(out[1], codes.data(), codes.size());
            _exit(0);
        }
        close(out[1]);
        run_result r;
        char buf[64];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            r.out.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        int st = 0;
        r.status = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    // `tktmgr create` as `who`: the new area's key (0, with a test failure,
    // when it fails); `key` asks for that key.
    uint32_t create(const player &who, uint32_t key = 0)
    {
        std::vector<std::string> args{"create"};
        if (key != 0)
            args.insert(args.end(), {"--key", std::to_string(key)});
        run_result r = run(who, "tktmgr", args, 0);
        EXPECT_EQ(r.status, 0) << who.name() << ": " << r.err;
        return k4test::created_key(r.out);
    }

    // The bytes of an area `who` made and logged alice into.
    std::vector<unsigned char> logged_in_bytes(const player &who)
    {
        k4test::segment_guard own(create(who));
        run_result r = tktmgr(who, {"login", "alice@TEST.REALM"}, own.key());
        EXPECT_EQ(r.status, 0) << who.name() << ": " << r.err;
        return k4test::segment_bytes(own.key());
    }

    // What the victim is told about the maker's area, through each way.
    void expect_refused(way w, const run_result &r, const player &victim)
    {
        std::string maker_uid = std::to_string(maker.id()), victim_uid = std::to_string(victim.id());
        if (w == way::library) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "77 77 77") << "krb_get_tf_realm, krb_get_cred, save_credentials";
            return;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        if (w == way::client) {
            EXPECT_EQ(r.err, "tf_init: ticket area was made by uid " + maker_uid + ", not by uid " + victim_uid + "\n" +
                                 road::cannot("Can't access ticket file (tf_util)"));
            EXPECT_EQ(r.out.find(road::greeting), std::string::npos) << r.out;
            return;
        }
        EXPECT_EQ(r.out, "");
        if (w == way::list_silent) {
            EXPECT_EQ(r.err, "") << "list -s says nothing, even then";
            return;
        }
        EXPECT_EQ(r.err, "tktmgr: the ticket area was made by uid " + maker_uid + " and handed over to you (uid " +
                             victim_uid +
                             "), so its maker can still read and change it: it is neither used nor destroyed; make "
                             "your own with: eval \"$(tktmgr create)\"\n");
    }

    // The maker gives its area under `key` to the victim and stays attached,
    // watching; the victim tries it one way, is refused and changes nothing.
    void hand_over_and_try(way w, const player &victim, uint32_t key)
    {
        k4test::segment_holder watcher(key, maker.uid, victim.id());
        ASSERT_TRUE(watcher.attached()) << "the maker cannot hand its segment over";
        std::vector<unsigned char> before = k4test::segment_bytes(key);
        expect_refused(w, go(w, victim, key), victim);
        EXPECT_TRUE(k4test::segment_exists(key));
        EXPECT_EQ(k4test::segment_bytes(key), before) << "not a byte of it changed";
    }
};

// The maker makes an area, puts into it what a logged-in area of the victim
// holds (so that the client would use its ticket-granting ticket and save a
// new ticket), gives it to the victim and stays attached.
TEST_F(ForeignMaker, AnAreaHandedOverIsRefusedOnEveryWayAndKeepsEveryByte)
{
    for (const player &victim : {player{}, plain_victim}) {
        std::vector<unsigned char> content = logged_in_bytes(victim);
        ASSERT_FALSE(content.empty());
        for (way w : all_ways) {
            SCOPED_TRACE("victim " + victim.name() + ", through " + name_of(w));
            k4test::segment_guard planted(create(maker));
            ASSERT_TRUE(k4test::write_segment(planted.key(), content));
            hand_over_and_try(w, victim, planted.key());
        }
    }
}

// The victim destroys its area; the maker at once makes a new one under the
// same key and gives it to the victim, whose KERBEROS_TICKETS still names it.
TEST_F(ForeignMaker, AnAreaMadeAnewUnderADestroyedOnesKeyIsRefused)
{
    for (const player &victim : {player{}, plain_victim}) {
        for (way w : all_ways) {
            SCOPED_TRACE("victim " + victim.name() + ", through " + name_of(w));
            k4test::segment_guard own(create(victim));
            ASSERT_EQ(tktmgr(victim, {"login", "alice@TEST.REALM"}, own.key()).status, 0);
            ASSERT_EQ(tktmgr(victim, {"destroy"}, own.key()).status, 0);
            ASSERT_EQ(create(maker, own.key()), own.key());
            hand_over_and_try(w, victim, own.key());
        }
    }
}

// A plain user cannot even attach another user's area: tktmgr says whose it
// is, which is not what it says of a key that names nothing.
TEST_F(ForeignMaker, AnotherUsersAreaIsNotCalledMissing)
{
    k4test::segment_guard theirs(create(maker));
    uint32_t missing = 0;
    {
        k4test::segment_guard gone(create(plain_victim));
        missing = gone.key();
    }
    ASSERT_FALSE(k4test::segment_exists(missing));
    struct key_case {
        uint32_t key;
        std::string err;
        std::string destroy_err;  // empty: destroy says err too
    } cases[] = {
        {theirs.key(),
         "tktmgr: the ticket area with key " + std::to_string(theirs.key()) +
             " (KERBEROS_TICKETS) belongs to another user; make your own with: eval \"$(tktmgr "
             "create)\"\n",
         ""},
        {missing,
         "tktmgr: there is no ticket area with key " + std::to_string(missing) +
             " (KERBEROS_TICKETS): it was destroyed or never made; make one with: eval \"$(tktmgr "
             "create)\"\n",
         "tktmgr: there is no ticket area with key " + std::to_string(missing) +
             " (KERBEROS_TICKETS) to destroy: it was destroyed already or never made\n"},
    };
    std::vector<unsigned char> before = k4test::segment_bytes(theirs.key());
    for (const key_case &c : cases) {
        for (way w : {way::list, way::login, way::destroy}) {
            SCOPED_TRACE(std::string(name_of(w)) + " on key " + std::to_string(c.key));
            run_result r = go(w, plain_victim, c.key);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, w == way::destroy && !c.destroy_err.empty() ? c.destroy_err : c.err);
        }
    }
    EXPECT_EQ(k4test::segment_bytes(theirs.key()), before);
    EXPECT_FALSE(k4test::segment_exists(missing)) << "nothing made under the missing key";
}

}  // namespace

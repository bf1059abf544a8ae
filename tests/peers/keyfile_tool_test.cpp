// k4keyfile as its user runs it: a service's line copied from the KDC's
// database into a key file, every refusal leaving the file as it was, and
// the listing, which names principals and key versions and never a key.
#include "peer_fixture.h"

#include <sys/stat.h>

using namespace peers_test;

namespace {

const std::string SERVICE_LINE = std::string("quendel server TEST.REALM 3 ") + SERVICE_KEY + "\n";
const std::string OTHER_LINE = std::string("quendel server OTHER.REALM 7 ") + OTHER_SERVICE_KEY + "\n";

struct keyfile_tool : ::testing::Test {
    temp_dir dir;
    std::string db = dir.write_secret("k4.db", database_text() + "odd - TEST.REALM 1 0000000000000000\n");
    std::string keyfile = dir.file("quendel.key");

    run_result add(const std::string &who)
    {
        return run_program({bin("k4keyfile"), "add", "--db", db, "--keyfile", keyfile, who});
    }
};

// Writes a key file as its owner keeps it: mode 0600.
bool put(const std::string &path, const std::string &content)
{
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    bool ok = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return fd >= 0 && ::close(fd) == 0 && ok;
}

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each case starts from a key file as `before` leaves it (nothing: none),
// adds one principal, and finds the file as `after` says: its content and
// mode, or untouched (absent still, when there was none).
TEST_F(keyfile_tool, AddsTheDatabaseLineOrRefusesLeavingTheFileAsItWas)
{
    const struct {
        const char *why;
        std::function<bool(const std::string &)> before;  // false: the case cannot be set up here
        const char *who;
        int status;
        const char *said;  // on standard output (status 0) or standard error
        std::string after;
    } cases[] = {
        {"a new file", nullptr, "quendel.server@TEST.REALM", 0, "added quendel.server@TEST.REALM key version 3 to ",
         SERVICE_LINE},
        {"appended to an existing file", [](const std::string &f) { return put(f, OTHER_LINE); },
         "quendel.server@TEST.REALM", 0, "added quendel.server@TEST.REALM", OTHER_LINE + SERVICE_LINE},
        {"a last line without its line end", [](const std::string &f) { return put(f, "# keys"); },
         "quendel.server@TEST.REALM", 0, "added", "# keys\n" + SERVICE_LINE},
        {"the same principal and key version", [](const std::string &f) { return put(f, SERVICE_LINE); },
         "quendel.server@TEST.REALM", 1, "already holds quendel.server@TEST.REALM at key version 3", SERVICE_LINE},
        {"the principal at another key version",
         [](const std::string &f) {
             return put(f, std::string("quendel server TEST.REALM 2 ") + OTHER_SERVICE_KEY + "\n");
         },
         "quendel.server@TEST.REALM", 1, "at key version 2, and a principal has one line there", ""},
        {"a principal the database lacks", nullptr, "quendel.nowhere@TEST.REALM", 1,
         "holds no principal quendel.nowhere@TEST.REALM", ""},
        {"a key without odd parity", nullptr, "odd@TEST.REALM", 1, "lacks odd parity", ""},
        {"a file others may read",
         [](const std::string &f) { return put(f, OTHER_LINE) && ::chmod(f.c_str(), 0644) == 0; },
         "quendel.server@TEST.REALM", 1,
         "group or others have access to it (mode 0644); make it yours alone first: chmod 600", ""},
        {"a file the group may write",
         [](const std::string &f) { return put(f, OTHER_LINE) && ::chmod(f.c_str(), 0620) == 0; },
         "quendel.server@TEST.REALM", 1, "(mode 0620)", ""},
        {"another user's file",
         [](const std::string &f) { return put(f, OTHER_LINE) && ::chown(f.c_str(), 4242, 4242) == 0; },
         "quendel.server@TEST.REALM", 1, "belongs to user 4242, not to you", ""},
        {"a symbolic link", [](const std::string &f) { return ::symlink("elsewhere.key", f.c_str()) == 0; },
         "quendel.server@TEST.REALM", 1, "is a symbolic link", ""},
        {"a directory", [](const std::string &f) { return ::mkdir(f.c_str(), 0700) == 0; }, "quendel.server@TEST.REALM",
         1, "is not a regular file", ""},
        {"a file that is no key file", [](const std::string &f) { return put(f, "hello world\n"); },
         "quendel.server@TEST.REALM", 1, "expected NAME INSTANCE REALM KVNO HEXKEY (is this a key file?", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ::unlink(keyfile.c_str());
        ::rmdir(keyfile.c_str());
        if (c.before && !c.before(keyfile)) {
            // Only root may give a file to another user.
            ASSERT_NE(::geteuid(), 0u) << "cannot set up the case";
            continue;
        }
        std::string content_before = read_file(keyfile);
        mode_t mode_before = mode_of(keyfile);
        run_result r = add(c.who);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_EQ(read_file(keyfile), c.after);
            EXPECT_EQ(mode_of(keyfile), c.before ? mode_before : 0600);
        } else {
            EXPECT_EQ(read_file(keyfile), content_before) << "a refusal changes nothing";
            EXPECT_EQ(mode_of(keyfile), mode_before);
        }
    }
    ::unlink(keyfile.c_str());
    ::rmdir(keyfile.c_str());
}

TEST_F(keyfile_tool, AddWithoutARealmTakesTheLocalOne)
{
    std::string conf = dir.write("krb.conf", "TEST.REALM\nTEST.REALM kdc\n");
    ASSERT_EQ(::setenv("KRB_CONF", conf.c_str(), 1), 0);
    run_result r = add("quendel.server");
    ::unsetenv("KRB_CONF");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(keyfile), SERVICE_LINE);
}

TEST_F(keyfile_tool, ListNamesPrincipalsAndVersionsNeverKeys)
{
    ASSERT_TRUE(put(keyfile, "# two services\n" + SERVICE_LINE + OTHER_LINE));
    run_result r = run_program({bin("k4keyfile"), "list", keyfile});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Key file: " + keyfile +
                         "\nKVNO PRINCIPAL\n"
                         "   3 quendel.server@TEST.REALM\n"
                         "   7 quendel.server@OTHER.REALM\n");
    EXPECT_EQ(r.err, "");
    // Neither key in any case, nor any run of its digits long enough to matter.
    for (std::string key : {SERVICE_KEY, OTHER_SERVICE_KEY}) {
        std::string upper = key;
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const std::string &k : {key, upper})
            for (std::size_t at = 0; at + 4 <= k.size(); at++)
                EXPECT_EQ(r.out.find(k.substr(at, 4)), std::string::npos) << k.substr(at, 4);
    }

    ASSERT_EQ(::chmod(keyfile.c_str(), 0640), 0);
    r = run_program({bin("k4keyfile"), "list", keyfile});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: group or others have access to " + keyfile + " (mode 0640)"), std::string::npos)
        << r.err;

    const struct {
        const char *content;
        const char *said;
    } bad[] = {
        {"quendel server TEST.REALM 3 0123\n", ":1: key must be 16 hex digits"},
        {nullptr, "cannot open"},
    };
    for (const auto &b : bad) {
        ::unlink(keyfile.c_str());
        if (b.content) {
            ASSERT_TRUE(put(keyfile, b.content));
        }
        r = run_program({bin("k4keyfile"), "list", keyfile});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(b.said), std::string::npos) << r.err;
    }
}

TEST_F(keyfile_tool, WrongCommandLinesGiveTheUsage)
{
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"remove", keyfile},
        {"add", "--db", db, "quendel.server@TEST.REALM"},
        {"add", "--db", db, "--keyfile", keyfile},
        {"add", "--db", db, "--keyfile", keyfile, "a@R", "b@R"},
        {"add", "--db", db, "--keyfile", keyfile, "--force", "a@R"},
        {"add", "--db", db, "--keyfile", keyfile, ".server@TEST.REALM"},
        {"add", "--db", db, "--keyfile", keyfile, "quendel.server@"},
        {"list"},
        {"list", keyfile, keyfile},
    };
    for (const auto &line : lines) {
        std::vector<std::string> argv = {bin("k4keyfile")};
        argv.insert(argv.end(), line.begin(), line.end());
        run_result r = run_program(argv);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("k4keyfile: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: k4keyfile add"), std::string::npos) << r.err;
    }
    EXPECT_EQ(::access(keyfile.c_str(), F_OK), -1) << "no command line above writes a file";
}

}  // namespace

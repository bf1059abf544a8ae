// The key file: what a good file gives, and every malformed line refused
// with its line number and reason, the database left as it was.
#include "peer_fixture.h"

using namespace peers_test;

namespace {

// Gives key file text to parse_key_db and looks the entries up with find_key; load_key_db is tried
// only with a path that cannot be read. A good text fills the database, with "-" read as an empty
// instance and names matched by case. A bad one yields a nonzero status and a message that starts
// with file name and line, and leaves the earlier entries in place.
TEST(keydb, GoodFileWithCommentsBlankLinesAndTabs)
{
    const std::string text =
        "# a comment\n"
        "\n"
        "krbtgt\tTEST.REALM TEST.REALM 1 0123456789ABCDEF   # trailing comment\n"
        "   alice  -  TEST.REALM 255 fedcba9876543210\r\n"
        "quendel server TEST.REALM 0 0101010101010101";  // no final line end
    peers::key_db db;
    std::string error;
    ASSERT_EQ(peers::parse_key_db(text, "t.db", &db, &error), 0) << error;
    ASSERT_EQ(db.entries.size(), 3u);
    const peers::key_entry *alice = peers::find_key(db, "alice", "", "TEST.REALM");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->kvno, 255);
    EXPECT_EQ(peers::hex_key(alice->key), "fedcba9876543210");
    EXPECT_EQ(peers::hex_key(peers::find_key(db, "krbtgt", "TEST.REALM", "TEST.REALM")->key), "0123456789abcdef");
    EXPECT_EQ(peers::find_key(db, "quendel", "server", "TEST.REALM")->kvno, 0);
    EXPECT_EQ(peers::find_key(db, "alice", "-", "TEST.REALM"), nullptr);
    EXPECT_EQ(peers::find_key(db, "alice", "", "test.realm"), nullptr);
}

TEST(keydb, MalformedLinesNameTheLine)
{
    const std::string good = "alice - R 1 0123456789abcdef\n";
    const std::string n39(39, 'n'), n40(40, 'n');
    const struct {
        const char *why;
        std::string line;
        const char *reason;
    } cases[] = {
        {"four fields", "alice - R 1", "expected NAME INSTANCE REALM KVNO HEXKEY"},
        {"six fields", "alice - R 1 0123456789abcdef x", "expected NAME INSTANCE REALM KVNO HEXKEY"},
        {"name of 40", n40 + " - R 1 0123456789abcdef", "longer than 39"},
        {"realm of 40", "bob - " + n40 + " 1 0123456789abcdef", "longer than 39"},
        {"empty realm", "bob x - 1 0123456789abcdef", "must not be empty"},
        {"kvno 256", "bob - R 256 0123456789abcdef", "key version"},
        {"negative kvno", "bob - R -1 0123456789abcdef", "key version"},
        {"kvno with letters", "bob - R 1a 0123456789abcdef", "key version"},
        {"short key", "bob - R 1 0123456789abcde", "16 hex digits"},
        {"long key", "bob - R 1 0123456789abcdef0", "16 hex digits"},
        {"non-hex key", "bob - R 1 0123456789abcdeg", "16 hex digits"},
        {"duplicate", "alice - R 2 1123456789abcdef", "listed twice"},
    };
    for (const auto &c : cases) {
        peers::key_db db;
        std::string error;
        ASSERT_EQ(peers::parse_key_db(good, "x.db", &db, &error), 0);
        EXPECT_NE(peers::parse_key_db(good + "# note\n" + c.line + "\n", "x.db", &db, &error), 0) << c.why;
        // rfind with position 0 matches only at the start, so the message must begin with the file
        // and line.
        EXPECT_EQ(error.rfind("x.db:3: ", 0), 0u) << c.why << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.why << ": " << error;
        EXPECT_EQ(db.entries.size(), 1u) << c.why;  // unchanged
    }
    peers::key_db db;
    std::string error;
    // The counterpart to the cases of 40: name, instance and realm may each have 39 characters.
    EXPECT_EQ(peers::parse_key_db(n39 + " " + n39 + " " + n39 + " 7 0123456789abcdef\n", "x.db", &db, &error), 0);
}

TEST(keydb, UnreadableFileIsAnError)
{
    peers::key_db db;
    std::string error;
    EXPECT_NE(peers::load_key_db("/nonexistent/k4.db", &db, &error), 0);
    // The message has to name the path, so that the user can tell which file failed.
    EXPECT_NE(error.find("/nonexistent/k4.db"), std::string::npos);
}

}  // namespace

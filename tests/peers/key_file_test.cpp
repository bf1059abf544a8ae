// Key files as a keytab's user expects them judged: one row for each shape
// of file, read by read_service_key_checked (which check refused it, the
// line, the owner and mode it saw), and k4kdc refusing a database whose
// line holds a key DES refuses, or whose mode lets others read it, with the
// file, the line and what mends it.
#include "peer_fixture.h"
#include "kerberos/server.h"

using namespace peers_test;
using k4test::key_file_shape;

namespace {

struct key_file_case {
    const char *name;
    key_file_shape shape;
    int status;
    int fault;
    int line;
    bool group_readable;
};

class KeyFile : public ::testing::TestWithParam<key_file_case> {
protected:
    temp_dir dir_;
    k4test::principal service_{"quendel", "server", "TEST.REALM", 3, k4test::random_key()};
};

TEST_P(KeyFile, ReadServiceKeyJudgesTheFileItRead)
{
    const key_file_case &c = GetParam();
    std::string why;
    std::string path = k4test::make_key_file(dir_, c.shape, service_, &why);
    if (path.empty())
        GTEST_SKIP() << why;
    k4::service_key key{};
    key.kvno = 77;  // a refusal leaves the record as it was
    k4::key_file_check check{};
    EXPECT_EQ(k4::read_service_key_checked("quendel", "server", "TEST.REALM", 0, path.c_str(), &key, &check), c.status);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.line, c.line);
    EXPECT_EQ(check.group_readable, c.group_readable);
    EXPECT_EQ(check.user, static_cast<uint32_t>(::geteuid()));
    if (c.status == k4::KSUCCESS) {
        EXPECT_EQ(key.kvno, 3);
        EXPECT_EQ(std::memcmp(key.key, service_.key.data(), 8), 0) << "the first entry's key";
    } else {
        EXPECT_EQ(key.kvno, 77);
    }
    if (c.shape == key_file_shape::other_owner) {
        EXPECT_EQ(check.owner, k4test::spare_users(1).at(0));
    }
    if (c.shape == key_file_shape::other_readable) {
        EXPECT_EQ(check.mode, 0604u);
    }

    // The older call says the same with its status and line.
    int line = -1;
    EXPECT_EQ(k4::read_service_key("quendel", "server", "TEST.REALM", 0, path.c_str(), &key, &line), c.status);
    EXPECT_EQ(line, c.line);
}

const key_file_case key_file_cases[] = {
    {"OwnedByAnotherUser", key_file_shape::other_owner, k4::KFAILURE, k4::K4_KEY_FILE_OTHER_OWNER, 0, false},
    {"GroupWritable", key_file_shape::group_writable, k4::KFAILURE, k4::K4_KEY_FILE_WRITABLE, 0, false},
    {"OtherWritable", key_file_shape::other_writable, k4::KFAILURE, k4::K4_KEY_FILE_WRITABLE, 0, false},
    {"OtherReadable", key_file_shape::other_readable, k4::KFAILURE, k4::K4_KEY_FILE_READABLE, 0, false},
    {"GroupReadableIsTakenWithAWarning", key_file_shape::group_readable, k4::KSUCCESS, k4::K4_KEY_FILE_OK, 0, true},
    {"Fifo", key_file_shape::fifo, k4::KFAILURE, k4::K4_KEY_FILE_FIFO, 0, false},
    {"Directory", key_file_shape::directory, k4::KFAILURE, k4::K4_KEY_FILE_DIRECTORY, 0, false},
    {"DeviceDevNull", key_file_shape::device, k4::KFAILURE, k4::K4_KEY_FILE_DEVICE, 0, false},
    {"KeyByteOfEvenParity", key_file_shape::even_parity, k4::KFAILURE, k4::K4_KEY_FILE_EVEN_PARITY, 2, false},
    {"WeakKey", key_file_shape::weak_key, k4::KFAILURE, k4::K4_KEY_FILE_WEAK_KEY, 2, false},
    {"ExactlyOneMiBIsTaken", key_file_shape::exactly_1mib, k4::KSUCCESS, k4::K4_KEY_FILE_OK, 0, false},
    {"OneMiBAndOneByte", key_file_shape::over_1mib, k4::KFAILURE, k4::K4_KEY_FILE_TOO_LARGE, 0, false},
    {"FirstOfTwoEntriesTaken", key_file_shape::first_of_two, k4::KSUCCESS, k4::K4_KEY_FILE_OK, 0, false},
};

INSTANTIATE_TEST_SUITE_P(, KeyFile, ::testing::ValuesIn(key_file_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

// k4kdc refuses to start on a database whose line holds a key DES refuses
// (the KDC would seal tickets no server can open), or that others may read.
TEST(KdcDatabase, KeysDesRefusesAndAReadableFileStopTheStart)
{
    temp_dir dir;
    const std::string head = "# keys\nkrbtgt TEST.REALM TEST.REALM 1 " + std::string(TGS_KEY) + "\n";
    const struct {
        const char *why;
        std::string line;
        mode_t mode;
        std::string said;  // after "k4kdc: PATH"
    } cases[] = {
        {"a byte of even parity", "alice - TEST.REALM 1 0123456789abcdee", 0600,
         ":3: key has a byte of even parity, which DES refuses: give every byte an odd number of 1 bits"},
        {"a weak key", "alice - TEST.REALM 1 fefefefefefefefe", 0600,
         ":3: key is a weak or semi-weak DES key: choose another"},
        {"a semi-weak key", "alice - TEST.REALM 1 01fe01fe01fe01fe", 0600,
         ":3: key is a weak or semi-weak DES key: choose another"},
        {"readable by others", "alice - TEST.REALM 1 0123456789abcdef", 0644,
         ": mode 0644 lets everyone read its keys: chmod 600 "},
    };
    for (const auto &c : cases) {
        std::string db = dir.write_secret("k4.db", head + c.line + "\n");
        ASSERT_EQ(::chmod(db.c_str(), c.mode), 0);
        run_result r = run_program({bin("k4kdc"), "--db", db, "--listen", "127.0.0.1:0"});
        EXPECT_EQ(r.status, 1) << c.why;
        std::string said = "k4kdc: " + db + c.said + (c.mode == 0644 ? db : "") + "\n";
        EXPECT_EQ(r.err, said) << c.why;
        EXPECT_EQ(r.out, "") << c.why;
    }
}

}  // namespace

// The example server's start on each shape of key file: a file it must not
// take a key from stops the start with one line naming the file (and the
// line), what is wrong and what mends it; a file it takes lets it serve,
// with a warning when the file's group may read it.
#include "server_fixture.h"

using namespace server_test;
using k4test::key_file_shape;

namespace {

struct start_case {
    const char *name;
    key_file_shape shape;
    // What the server says after "k4-hello-server: FILE" when it does not
    // start; null when it starts.
    const char *refused;
    const char *warning;  // on a start: a warning after "FILE: ", or null
};

class ServerKeyFile : public ServerExample, public ::testing::WithParamInterface<start_case> {};

// The text with FILE, USER (this process's) and SPARE (the spare user
// that owns the file of another) put in.
std::string filled(std::string text, const std::string &file, key_file_shape shape)
{
    const std::pair<const char *, std::string> words[] = {
        {"FILE", file},
        {"USER", std::to_string(::geteuid())},
        {"SPARE", shape == key_file_shape::other_owner ? std::to_string(k4test::spare_users(1).at(0)) : ""},
    };
    for (const auto &[word, value] : words)
        for (std::size_t at; (at = text.find(word)) != std::string::npos;)
            text.replace(at, std::strlen(word), value);
    return text;
}

TEST_P(ServerKeyFile, StartsOnlyOnAFileItMayTakeAKeyFrom)
{
    const start_case &c = GetParam();
    std::string why;
    std::string path = k4test::make_key_file(s_.dir(), c.shape, srv_->service, &why);
    if (path.empty())
        GTEST_SKIP() << why;
    std::string server = example("server_cmake", "k4-hello-server");
    if (c.refused != nullptr) {
        k4test::run_options bound;
        bound.timeout_seconds = 30;
        auto r = k4test::run_program(
            server, {"--keyfile", path, "--instance", srv_->alias, "--realm", "TEST.REALM", "--listen", "127.0.0.1:0"},
            s_.env(), bound);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "k4-hello-server: " + path + filled(c.refused, path, c.shape) + "\n");
        EXPECT_EQ(r.out, "");
        return;
    }
    ASSERT_TRUE(s_.start_server(*srv_, {"--instance", srv_->alias, "--keyfile", path}, server));
    auto r = k4_hello();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string log = srv_->process->stderr_text();
    std::string warning = c.warning == nullptr ? "" : "warning: " + path + ": " + filled(c.warning, path, c.shape);
    EXPECT_EQ(log.find("warning:") != std::string::npos, c.warning != nullptr) << log;
    if (c.warning != nullptr) {
        EXPECT_NE(log.find(warning + "\n"), std::string::npos) << log;
    }
}

const start_case start_cases[] = {
    {"OwnedByAnotherUser", key_file_shape::other_owner,
     ": owned by user SPARE, neither this server's user (USER) nor root: that user chooses the service's key; chown "
     "USER FILE and chmod 600 FILE",
     nullptr},
    {"GroupWritable", key_file_shape::group_writable,
     ": mode 0620 lets others than its owner write it, and so choose the service's key: chmod 600 FILE", nullptr},
    {"OtherWritable", key_file_shape::other_writable,
     ": mode 0602 lets others than its owner write it, and so choose the service's key: chmod 600 FILE", nullptr},
    {"OtherReadable", key_file_shape::other_readable,
     ": mode 0604 lets everyone read the service's key, and forge tickets with it: chmod 600 FILE", nullptr},
    {"GroupReadableWarns", key_file_shape::group_readable, nullptr,
     "mode 0640 lets its group read the service's key; make it the server's alone: chmod 600 FILE"},
    {"Fifo", key_file_shape::fifo, ": a FIFO, not a key file: name the regular file that holds the key", nullptr},
    {"Directory", key_file_shape::directory, ": a directory, not a key file: name the regular file that holds the key",
     nullptr},
    {"DeviceDevNull", key_file_shape::device, ": a device, not a key file: name the regular file that holds the key",
     nullptr},
    {"KeyByteOfEvenParity", key_file_shape::even_parity,
     ":2: the key of quendel.server@TEST.REALM has a byte of even parity, which DES refuses: write the key as the "
     "KDC's database should hold it, with an odd number of 1 bits in every byte",
     nullptr},
    {"WeakKey", key_file_shape::weak_key,
     ":2: the key of quendel.server@TEST.REALM is a weak DES key: choose another key, here and in the KDC's "
     "database",
     nullptr},
    {"ExactlyOneMiB", key_file_shape::exactly_1mib, nullptr, nullptr},
    {"OneMiBAndOneByte", key_file_shape::over_1mib,
     ": larger than 1 MiB, which no key file is: name the file that holds the key", nullptr},
    {"FirstOfTwoEntriesTaken", key_file_shape::first_of_two, nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(, ServerKeyFile, ::testing::ValuesIn(start_cases),
                         [](const auto &tc) { return std::string(tc.param.name); });

}  // namespace

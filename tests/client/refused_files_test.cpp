// A setting that names something other than a small regular file: a FIFO
// (whose open waits for a writer), /dev/zero (which never ends), a
// directory, another device, a file over the limit. Each of KRB_CONF,
// KRB_HOSTS and KRB_SERVICES so set is a file that cannot be read, through
// the client (which says so in its traces) and through tktmgr login (which
// says so in its failure); neither hangs nor reads for ever.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "client/road.h"
#include "kerberos/krbconf.h"
#include "platform/names.h"

namespace {

enum class thing { fifo, dev_zero, directory, device, over_limit };

struct refused_case {
    const char *name;
    const char *setting;
    thing what;
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

// A hang is caught after this long; each run ends well within a second.
constexpr int hang_guard_seconds = 10;

class RefusedFile : public road::site_fixture, public ::testing::WithParamInterface<refused_case> {
protected:
    // The path the setting names for this case, made in the site's
    // directory; *why is the reason the programs give for refusing it.
    std::string make_thing(std::string *why)
    {
        const refused_case &c = GetParam();
        *why = "not a regular file";
        switch (c.what) {
        case thing::fifo: {
            std::string path = s.dir().file("fifo");
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
            return path;
        }
        case thing::dev_zero:
            return "/dev/zero";
        case thing::directory:
            return s.dir().path();
        case thing::device:
            return "/dev/null";
        case thing::over_limit:
            break;
        }
        // The site's own file, whole and correct, padded past the limit with
        // what its grammar skips: blank lines, or comment lines.
        const bool conf = std::string(c.setting) == "KRB_CONF";
        const std::string own = conf                                    ? s.conf_path()
                                : std::string(c.setting) == "KRB_HOSTS" ? s.hosts_path()
                                                                        : s.services_path();
        const std::size_t limit = conf ? k4::KRB_CONF_MAX : k4::NAME_TABLE_MAX;
        std::string text = k4test::read_file(own);
        EXPECT_FALSE(text.empty()) << own;
        while (text.size() <= limit)
            text += conf ? std::string(1000, ' ') + "\n" : "# " + std::string(1000, 'c') + "\n";
        *why = "larger than " + std::to_string(limit) + " bytes";
        return s.dir().write("over-limit", text);
    }
};

TEST_P(RefusedFile, IsNotReadAndNothingHangs)
{
    const refused_case &c = GetParam();
    ASSERT_TRUE(start());
    std::string why;
    const std::string path = make_thing(&why);
    ASSERT_FALSE(HasFailure());
    k4test::env_list e = env();
    e.emplace_back(c.setting, path);
    const std::vector<unsigned char> before = area->bytes();

    k4test::run_options o;
    o.timeout_seconds = hang_guard_seconds;
    k4test::run_result r = k4test::run_program("quendel-client", {"server", "42"}, e, o);
    EXPECT_FALSE(r.timed_out) << "the client hangs";
    EXPECT_NE(r.status, 0) << r.out;
    // The realm file is read afresh at each lookup, so said at each.
    EXPECT_GE(road::count(r.err, std::string(c.setting) + " file " + path + " not read: " + why + "\n"), 1u) << r.err;

    o.input = "alice-password\n";
    k4test::run_result l = k4test::run_program("tktmgr", {"login", "alice"}, e, o);
    EXPECT_FALSE(l.timed_out) << "tktmgr login hangs";
    EXPECT_EQ(l.status, 1);
    EXPECT_NE(l.err.find(path + " (" + c.setting + ")"), std::string::npos) << l.err;
    EXPECT_NE(l.err.find("cannot be read (" + why + ")"), std::string::npos) << l.err;
    EXPECT_EQ(area->bytes(), before) << "a refused file changes nothing in the area";
}

const refused_case refused_cases[] = {
    {"ConfFifo", "KRB_CONF", thing::fifo},
    {"ConfDevZero", "KRB_CONF", thing::dev_zero},
    {"ConfDirectory", "KRB_CONF", thing::directory},
    {"ConfDevice", "KRB_CONF", thing::device},
    {"ConfOverTheLimit", "KRB_CONF", thing::over_limit},
    {"HostsFifo", "KRB_HOSTS", thing::fifo},
    {"HostsDevZero", "KRB_HOSTS", thing::dev_zero},
    {"HostsDirectory", "KRB_HOSTS", thing::directory},
    {"HostsDevice", "KRB_HOSTS", thing::device},
    {"HostsOverTheLimit", "KRB_HOSTS", thing::over_limit},
    {"ServicesFifo", "KRB_SERVICES", thing::fifo},
    {"ServicesDevZero", "KRB_SERVICES", thing::dev_zero},
    {"ServicesDirectory", "KRB_SERVICES", thing::directory},
    {"ServicesDevice", "KRB_SERVICES", thing::device},
    {"ServicesOverTheLimit", "KRB_SERVICES", thing::over_limit},
};

INSTANTIATE_TEST_SUITE_P(Settings, RefusedFile, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<refused_case> &i) { return std::string(i.param.name); });

}  // namespace

// Throw-away directories and whole-file reads for the end-to-end tests.
// Owns nothing beyond the directory of each temp_dir object; knows nothing
// of what the tests put in it. Used by site.cpp, process.cpp and the tests.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace k4test {

temp_dir::temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/k4test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = buf.data();
}

temp_dir::~temp_dir()
{
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::file(const std::string &name) const { return path_ + "/" + name; }

std::string temp_dir::write(const std::string &name, const std::string &content) const
{
    std::string p = file(name);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    if (!f)
        ADD_FAILURE() << "cannot write " << p;
    return p;
}

std::string temp_dir::write_secret(const std::string &name, const std::string &content) const
{
    std::string p = write(name, content);
    std::error_code ec;
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    if (ec)
        ADD_FAILURE() << "cannot make " << p << " its owner's alone: " << ec.message();
    return p;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace k4test

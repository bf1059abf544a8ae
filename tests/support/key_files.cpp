// Key files of every shape a reader of keys meets, for the tables of the
// key-file tests (the library's reader, the example server's start). Knows
// the key file's line and the spare users of process.cpp, nothing of who
// reads the files.
#include "support/harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/hex_key.h"

namespace k4test {

namespace {

std::string line_of(const principal &p, const des_key &key)
{
    return peers::key_file_line(p.name, p.instance, p.realm, static_cast<unsigned>(p.kvno), key);
}

// A file of `content` with these permission bits (not the umask's).
std::string with_mode(const temp_dir &dir, const std::string &content, mode_t mode)
{
    std::string path = dir.write_secret("shaped.key", content);
    ::chmod(path.c_str(), mode);
    return path;
}

std::string padded_to(std::string text, std::size_t size)
{
    std::string pad = "#" + std::string(size - text.size() - 2, '-') + "\n";
    return text + pad;
}

}  // namespace

std::string make_key_file(const temp_dir &dir, key_file_shape shape, const principal &p, std::string *why)
{
    const std::string good = "# the service's key\n" + line_of(p, p.key);
    des_key even = p.key, weak{0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e};
    even[7] ^= 1;
    switch (shape) {
    case key_file_shape::other_owner: {
        std::vector<uint32_t> spare = spare_users(1);
        if (spare.empty()) {
            *why = "giving a file to another user needs root able to take on a spare user id";
            return "";
        }
        std::string path = dir.write_secret("shaped.key", good);
        if (::chown(path.c_str(), spare[0], spare[0]) != 0) {
            *why = std::string("chown: ") + std::strerror(errno);
            return "";
        }
        return path;
    }
    case key_file_shape::group_writable:
        return with_mode(dir, good, 0620);
    case key_file_shape::other_writable:
        return with_mode(dir, good, 0602);
    case key_file_shape::other_readable:
        return with_mode(dir, good, 0604);
    case key_file_shape::group_readable:
        return with_mode(dir, good, 0640);
    case key_file_shape::fifo: {
        std::string path = dir.file("shaped.fifo");
        ::mkfifo(path.c_str(), 0600);
        return path;
    }
    case key_file_shape::directory: {
        std::string path = dir.file("shaped.dir");
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    case key_file_shape::device:
        return "/dev/null";
    case key_file_shape::even_parity:
        return dir.write_secret("shaped.key", "# the service's key\n" + line_of(p, even));
    case key_file_shape::weak_key:
        return dir.write_secret("shaped.key", "# the service's key\n" + line_of(p, weak));
    case key_file_shape::exactly_1mib:
        return dir.write_secret("shaped.key", padded_to(good, std::size_t{1} << 20));
    case key_file_shape::over_1mib:
        return dir.write_secret("shaped.key", padded_to(good, (std::size_t{1} << 20) + 1));
    case key_file_shape::first_of_two:
        return dir.write_secret("shaped.key", good + line_of(p, random_key()));
    }
    *why = "no such shape";
    return "";
}

}  // namespace k4test

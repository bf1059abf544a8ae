// Arbitrary password files for the Redis replay cache (redis_secret.h),
// written to a file of mode 0600 and read back: the password taken must be
// exactly the file's first line without its line end (\n, or \r\n), and a
// file whose first line is empty or longer than the limit must be refused,
// with the password wiped. The same bytes, up to a NUL, as a Redis address
// (redis_address.h): one that is taken must be taken again, the same, from
// the text the log shows it as.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "redis/redis_address.h"
#include "redis/redis_secret.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const std::string &file_path()
{
    static std::string path = [] {
        char dir[] = "/tmp/k4-redis-password-XXXXXX";
        check(::mkdtemp(dir) != nullptr);
        return std::string(dir) + "/password";
    }();
    return path;
}

void write_file(const uint8_t *data, std::size_t size)
{
    int fd = ::open(file_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0);
    check(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
}

void check_password(const std::string &file)
{
    std::string line = file.substr(0, file.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    bool good = !line.empty() && line.size() < k4::REDIS_PASSWORD_MAX;
    k4::redis_password pw;
    std::memset(&pw, 0x5a, sizeof pw);
    std::string why, warning;
    bool ok = k4::read_redis_password(file_path().c_str(), &pw, &why, &warning);
    check(ok == good);
    check(warning.empty());
    if (ok) {
        check(pw.length == line.size() && std::memcmp(pw.text, line.data(), line.size()) == 0);
        check(why.empty());
    } else {
        check(!why.empty());
        for (unsigned char b : std::string(reinterpret_cast<const char *>(&pw), sizeof pw))
            check(b == 0);
    }
}

void check_address(const std::string &text)
{
    k4::redis_address a, again;
    std::string why;
    if (!k4::parse_redis_address(text.c_str(), &a, &why)) {
        check(!why.empty());
        return;
    }
    std::string shown = k4::redis_address_text(a);
    check(k4::parse_redis_address(shown.c_str(), &again, &why));
    check(again.unix_socket == a.unix_socket && again.host == a.host && again.port == a.port);
    check(a.unix_socket || (a.port >= 1 && a.port <= 65535));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    write_file(data, size);
    check_password(bytes);
    check_address(bytes.substr(0, bytes.find('\0')));
    return 0;
}

/* see redis_secret.h */
#include "redis/redis_secret.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kerberos/bytes.h"
#include "kerberos/key_file.h"
#include "wipe/wipe.h"

namespace k4 {

namespace {

std::string octal(uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// Why the file may not hold the password, and what mends it.
std::string refusal(const std::string &path, const key_file_check &c)
{
    std::string chmod = "chmod 600 " + path;
    switch (c.fault) {
    case K4_KEY_FILE_FIFO:
        return "a FIFO, not a password file";
    case K4_KEY_FILE_DIRECTORY:
        return "a directory, not a password file";
    case K4_KEY_FILE_DEVICE:
        return "a device, not a password file";
    case K4_KEY_FILE_NOT_REGULAR:
        return "not a regular file";
    case K4_KEY_FILE_TOO_LARGE:
        return "larger than 1 MiB";
    case K4_KEY_FILE_OTHER_OWNER:
        return "owned by user " + std::to_string(c.owner) + ", who would choose the password: chown " +
               std::to_string(c.user) + " " + path + " and " + chmod;
    case K4_KEY_FILE_WRITABLE:
        return "mode " + octal(c.mode) + " lets others than its owner change the password: " + chmod;
    case K4_KEY_FILE_READABLE:
        return "mode " + octal(c.mode) + " lets everyone read the password: " + chmod;
    case K4_KEY_FILE_CANNOT_OPEN:
        return std::string("cannot open: ") + std::strerror(errno);
    default:
        return std::string("cannot read: ") + std::strerror(errno);
    }
}

// The first line of the n bytes at p through the bounded reader.
bool first_line(const unsigned char *p, std::size_t n, redis_password *out, std::string *why)
{
    rd_cursor c = rd_open(p, n, 0);
    std::size_t len = 0;
    while (rd_left(&c) > 0) {
        char ch = static_cast<char>(rd_u8(&c));
        if (ch == '\n')
            break;
        if (len == sizeof out->text - 1) {
            *why = "its first line is longer than " + std::to_string(sizeof out->text - 1) + " bytes";
            return false;
        }
        out->text[len++] = ch;
    }
    if (len > 0 && out->text[len - 1] == '\r')
        len--;
    out->length = len;
    if (len == 0) {
        *why = "its first line, the password, is empty";
        return false;
    }
    return true;
}

}  // namespace

/* see redis_secret.h */
bool read_redis_password(const char *path, redis_password *out, std::string *why, std::string *warning)
{
    std::string file = std::string("password file ") + path + ": ";
    std::vector<unsigned char> text;
    key_file_check check{};
    warning->clear();
    if (read_key_file(path, &text, &check) != KSUCCESS) {
        *why = file + refusal(path, check);
        krb_wipe(out, sizeof *out);
        return false;
    }
    bool ok = first_line(text.data(), text.size(), out, why);
    krb_wipe(text.data(), text.size());
    if (!ok) {
        *why = file + *why;
        krb_wipe(out, sizeof *out);
        return false;
    }
    if (check.group_readable)
        *warning = file + "mode " + octal(check.mode) + " lets its group read the password: chmod 600 " + path +
                   " unless the group must";
    return true;
}

}  // namespace k4

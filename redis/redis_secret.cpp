/* see redis_secret.h */
#include "redis/redis_secret.h"

#include <cerrno>
#include <cstdio>

#include "kerberos/bytes.h"
#include "platform/conf_file.h"
#include "platform/secret_file.h"
#include "wipe/wipe.h"

namespace k4 {

namespace {

// A password file is a line, perhaps a comment after it: anything larger is
// some other file named by mistake.
constexpr std::size_t READ_LIMIT = 4096;

std::string octal(uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// Why the open file may not hold a secret, or "" when it may.
std::string access_refusal(const char *path, const conf_file *f)
{
    uint32_t owner = 0, mode = 0;
    std::string file = std::string("password file ") + path;
    switch (secret_file_access(f, &owner, &mode)) {
    case secret_access::private_file:
        return "";
    case secret_access::other_owner:
        return file + " belongs to user " + std::to_string(owner) +
               ", who could put any password in it: make it the server's (chown)";
    case secret_access::open_to_others:
        return file + " has mode " + octal(mode) +
               ": others may read or change it; make it the owner's alone (chmod 600)";
    case secret_access::unknown:
        break;
    }
    return file + ": cannot tell who owns it";
}

// The first line of the n bytes at buf through the bounded reader.
bool first_line(const char *buf, std::size_t n, redis_password *out, std::string *why)
{
    rd_cursor c = rd_open(buf, n, 0);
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
bool read_redis_password(const char *path, redis_password *out, std::string *why)
{
    conf_file f;
    errno = 0;
    conf_status status = conf_open("password file", path, READ_LIMIT, &f);
    if (status != conf_status::read) {
        *why = std::string("password file ") + path + ": " + conf_status_text(status, READ_LIMIT);
        return false;
    }
    *why = access_refusal(path, &f);
    if (!why->empty()) {
        conf_close(&f);
        return false;
    }
    char buf[READ_LIMIT];
    std::size_t n = 0;
    long got = 1;
    while (n < sizeof buf && (got = conf_read(&f, buf + n, sizeof buf - n)) > 0)
        n += static_cast<std::size_t>(got);
    conf_close(&f);
    bool ok = got >= 0 && first_line(buf, n, out, why);
    if (got < 0)
        *why = conf_status_text(conf_status::read_failed, 0);
    krb_wipe(buf, n);
    if (!ok) {
        *why = std::string("password file ") + path + ": " + *why;
        krb_wipe(out, sizeof *out);
    }
    return ok;
}

}  // namespace k4

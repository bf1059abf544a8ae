/* see keyfile.h */
// The key file is reached through one descriptor from its opening on: the
// checks of owner and mode are made on what was opened, not on a name that
// another user could point elsewhere in between.
#include "tools/k4keyfile/keyfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "des/des.h"
#include "kerberos/krb.h"
#include "tools/common/keydb.h"
#include "tools/common/messages.h"
#include "wipe/wipe.h"

namespace k4keyfile {

namespace {

// As large as the library's reader of key files takes.
constexpr off_t MAX_KEY_FILE = off_t{1} << 20;

std::string mode_text(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The whole of the regular file open on fd, read from its start.
int read_whole(int fd, const struct stat &st, const std::string &path, std::string *text, std::string *error)
{
    if (st.st_size > MAX_KEY_FILE) {
        *error = path + ": larger than a key file can be (1 MiB)";
        return -1;
    }
    text->assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text->size()) {
        ssize_t n = ::pread(fd, text->data() + got, text->size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = path + ": cannot read: " + (n < 0 ? std::strerror(errno) : "it shrank while being read");
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// Opens the key file to append to, creating it 0600 when it is missing.
int open_for_append(const std::string &path, bool *created, std::string *error)
{
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ELOOP)
        *error = path + ": is a symbolic link; name the file itself";
    else if (fd < 0 && errno == EISDIR)
        *error = path + ": is not a regular file";
    else if (fd < 0)
        *error = path + ": cannot open: " + std::strerror(errno);
    return fd;
}

// Why the opened file may not take a key, or empty.
std::string refusal(const struct stat &st, const std::string &path)
{
    if (!S_ISREG(st.st_mode))
        return path + ": is not a regular file";
    if (st.st_uid != ::geteuid())
        return path + ": belongs to user " + std::to_string(st.st_uid) +
               ", not to you: a key file is written by its owner alone";
    if ((st.st_mode & 077) != 0)
        return path + ": group or others have access to it (mode " + mode_text(st.st_mode) +
               "); make it yours alone first: chmod 600 " + path;
    return "";
}

// Appends line to fd, whose file was `size` bytes long; a write that stops
// short is cut back, so the file never holds part of a line.
int append_line(int fd, off_t size, const std::string &line, const std::string &path, std::string *error)
{
    ssize_t n;
    do
        n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0)
        return 0;
    *error = path + ": cannot write: " + (n < 0 ? std::strerror(errno) : "the disk took part of the line");
    if (::ftruncate(fd, size) != 0)
        *error += "; cutting it back failed too, remove its last line by hand";
    return -1;
}

// The existing file: it parses, and does not hold the principal yet.
int check_existing(const std::string &text, const std::string &path, const peers::key_entry &e, std::string *error)
{
    peers::key_db have;
    if (peers::parse_key_db(text, path, &have, error) != 0) {
        *error += " (is this a key file? nothing was added)";
        return -1;
    }
    const peers::key_entry *old = peers::find_key(have, e.name, e.instance, e.realm);
    if (old == nullptr)
        return 0;
    std::string who = principal_text(e.name, e.instance, e.realm);
    if (old->kvno == e.kvno)
        *error = path + ": already holds " + who + " at key version " + std::to_string(e.kvno);
    else
        *error = path + ": holds " + who + " at key version " + std::to_string(old->kvno) +
                 ", and a principal has one line there: remove that line, then add key version " +
                 std::to_string(e.kvno);
    return -1;
}

// Appends e's line to the key file open on fd.
int add_entry(int fd, const peers::key_entry &e, const std::string &path, std::string *error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = path + ": cannot read its owner and mode: " + std::strerror(errno);
        return -1;
    }
    *error = refusal(st, path);
    if (!error->empty())
        return -1;
    // Another add to the same file waits, so neither misses the other's line.
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
        *error = path + ": cannot lock it: " + std::strerror(errno);
        return -1;
    }
    std::string text;
    int status = read_whole(fd, st, path, &text, error);
    if (status == 0)
        status = check_existing(text, path, e, error);
    if (status == 0) {
        std::string line = peers::key_file_line(e.name, e.instance, e.realm, e.kvno, e.key);
        if (!text.empty() && text.back() != '\n')
            line.insert(line.begin(), '\n');
        status = append_line(fd, st.st_size, line, path, error);
        k4::krb_wipe(line.data(), line.size());
    }
    k4::krb_wipe(text.data(), text.size());
    return status;
}

}  // namespace

int parse_principal(std::string_view text, principal *p, std::string *error)
{
    std::string quoted;
    quoted.append(1, '"').append(text).append(1, '"');
    principal out;
    std::size_t at = text.find('@');
    std::string_view names = text.substr(0, at);
    if (at != std::string_view::npos) {
        out.realm = std::string(text.substr(at + 1));
        if (out.realm.empty() || out.realm.find('@') != std::string::npos) {
            *error = quoted + ": the realm after @ must be one non-empty word";
            return -1;
        }
    }
    std::size_t dot = names.find('.');
    out.name = std::string(names.substr(0, dot));
    if (dot != std::string_view::npos)
        out.instance = std::string(names.substr(dot + 1));
    if (out.name.empty()) {
        *error = quoted + ": no service name; give NAME[.INSTANCE][@REALM]";
        return -1;
    }
    for (const std::string *part : {&out.name, &out.instance, &out.realm})
        if (part->size() > peers::TEXT_CAP - 1 || part->find_first_of(" \t\r\n#") != std::string::npos) {
            *error = quoted + ": a name, instance or realm is one word of at most 39 characters";
            return -1;
        }
    *p = out;
    return 0;
}

std::string principal_text(const std::string &name, const std::string &instance, const std::string &realm)
{
    return name + (instance.empty() ? "" : "." + instance) + "@" + realm;
}

int add_key(const std::string &db_path, const principal &p, const std::string &keyfile, std::string *done,
            std::string *error)
{
    std::string realm = p.realm;
    if (realm.empty()) {
        char local[k4::REALM_SZ] = "";
        if (k4::krb_get_lrealm(local, 1) != k4::KSUCCESS) {
            *error = "cannot read the local realm from the realm configuration; name the realm: NAME.INSTANCE@REALM";
            return 1;
        }
        realm = local;
    }
    std::string who = principal_text(p.name, p.instance, realm);
    peers::key_db db;
    // Its own check below names the one principal whose key is unusable.
    if (peers::load_key_db(db_path, &db, error, peers::key_rule::any) != 0)
        return 1;
    const peers::key_entry *e = peers::find_key(db, p.name, p.instance, realm);
    if (e == nullptr) {
        *error = db_path + ": holds no principal " + who + "; add it to the KDC's database first, or name one it holds";
        return 1;
    }
    // A key without odd parity is no DES key the readers accept.
    if (k4::des_check_key_parity(e->key.data()) != 1) {
        *error = db_path + ": the key of " + who + " lacks odd parity; make it anew with k4kdc --derive-key";
        return 1;
    }
    bool created = false;
    int fd = open_for_append(keyfile, &created, error);
    if (fd < 0)
        return 1;
    int status = add_entry(fd, *e, keyfile, error);
    ::close(fd);
    if (status != 0) {
        if (created)
            ::unlink(keyfile.c_str());
        return 1;
    }
    *done = "added " + who + " key version " + std::to_string(e->kvno) + " to " + keyfile;
    return 0;
}

int list_keys(const std::string &keyfile, std::string *out, std::string *warning, std::string *error)
{
    int fd = ::open(keyfile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = keyfile + ": cannot open: " + std::strerror(errno);
        return 1;
    }
    struct stat st {};
    std::string text;
    int status = ::fstat(fd, &st) == 0 ? 0 : -1;
    if (status != 0)
        *error = keyfile + ": cannot read its mode: " + std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) {
        *error = keyfile + ": is not a regular file";
        status = -1;
    } else
        status = read_whole(fd, st, keyfile, &text, error);
    ::close(fd);
    peers::key_db db;
    if (status == 0)
        status = peers::parse_key_db(text, keyfile, &db, error);
    k4::krb_wipe(text.data(), text.size());
    if (status != 0)
        return 1;
    warning->clear();
    if ((st.st_mode & 077) != 0)
        *warning = "warning: group or others have access to " + keyfile + " (mode " + mode_text(st.st_mode) +
                   "), which holds keys; make it its owner's alone: chmod 600 " + keyfile;
    *out = "Key file: " + keyfile + "\nKVNO PRINCIPAL\n";
    for (const auto &e : db.entries) {
        char kvno[8];
        std::snprintf(kvno, sizeof kvno, "%4u", static_cast<unsigned>(e.kvno));
        *out += std::string(kvno) + " " + principal_text(e.name, e.instance, e.realm) + "\n";
    }
    return 0;
}

}  // namespace k4keyfile

/* see conf_file.h */
#include "platform/conf_file.h"
#include "platform/conf_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace k4 {

// Checks a file's kind and size on the open descriptor, then reads it against a byte budget fixed
// at that moment, so later growth cannot carry a read past the limit. conf_read_whole runs the
// whole sequence of open, read and close; a caller of conf_open must itself call conf_close after
// success. The cause of a failure travels in errno, so cleanup on the way out saves and restores
// it.
static void (*refusal_notice)(const char *, const char *, const char *) = nullptr;

/* see conf_file.h */
void conf_on_refusal(void (*notice)(const char *setting, const char *path, const char *why))
{
    refusal_notice = notice;
}

// Tells the notice, keeping errno for the caller's own message.
static conf_status refused(const char *setting, const char *path, conf_status status, std::size_t limit)
{
    int err = errno;
    // The reason is worded while errno is still untouched, since for read_failed the text comes
    // from it.
    if (refusal_notice != nullptr)
        refusal_notice(setting, path, conf_status_text(status, limit));
    errno = err;
    return status;
}

/* see conf_file.h */
conf_status conf_open(const char *setting, const char *path, std::size_t limit, conf_file *f)
{
    f->fd = -1;
    f->left = 0;
    f->facts = conf_facts{};
    int fd = conf_host_open(path);
    if (fd < 0)
        return conf_status::cannot_open;
    unsigned long long size = 0;
    conf_status status = conf_status::read;
    if (conf_host_facts(fd, &f->facts, &size) != 0)
        status = conf_status::read_failed;
    else if (f->facts.kind != conf_kind::regular)
        status = conf_status::not_regular;
    else if (size > limit)
        status = conf_status::too_large;
    if (status != conf_status::read) {
        int err = errno;
        conf_host_close(fd);
        errno = err;
        return refused(setting, path, status, limit);
    }
    f->fd = fd;
    f->left = static_cast<std::size_t>(size);
    return conf_status::read;
}

/* see conf_file.h */
long conf_read(conf_file *f, char *buf, std::size_t n)
{
    // With 10 bytes left and n 64, 10 are asked for; the next call returns 0 without a host read.
    if (n > f->left)
        n = f->left;
    if (n == 0)
        return 0;
    long got = conf_host_read(f->fd, buf, n);
    if (got < 0)
        return -1;
    // A file cut short since it was opened ends where it now ends.
    f->left = got == 0 ? 0 : f->left - static_cast<std::size_t>(got);
    return static_cast<long>(got);
}

/* see conf_file.h */
void conf_close(conf_file *f)
{
    if (f->fd >= 0)
        conf_host_close(f->fd);
    f->fd = -1;
    f->left = 0;
}

/* see conf_file.h */
uint32_t conf_process_user() { return conf_host_user(); }

/* see conf_file.h */
conf_status conf_read_whole(const char *setting, const char *path, char *buf, std::size_t cap, std::size_t *size)
{
    *size = 0;
    conf_file f;
    conf_status status = conf_open(setting, path, cap, &f);
    if (status != conf_status::read)
        return status;
    std::size_t got = 0;
    for (;;) {
        // The space left in buf is never less than f.left, so 0 means the end of the file, not a
        // full buffer. No terminating zero is added.
        long n = conf_read(&f, buf + got, cap - got);
        if (n < 0) {
            int err = errno;
            conf_close(&f);
            errno = err;
            return refused(setting, path, conf_status::read_failed, cap);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    conf_close(&f);
    *size = got;
    return conf_status::read;
}

/* see conf_file.h */
const char *conf_status_text(conf_status status, std::size_t limit)
{
    static char text[64];
    switch (status) {
    case conf_status::read:
        return "read";
    case conf_status::not_regular:
        return "not a regular file";
    case conf_status::too_large:
        std::snprintf(text, sizeof text, "larger than %zu bytes", limit);
        return text;
    case conf_status::cannot_open:
    case conf_status::read_failed:
        break;
    }
    return std::strerror(errno);
}

}  // namespace k4

// The host's file calls of conf_host.h on POSIX: open, which never waits
// and gives no controlling terminal, fstat, geteuid and read.
#include "platform/conf_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace k4 {

/* see conf_host.h */
int conf_host_open(const char *path)
{
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static conf_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return conf_kind::regular;
    if (S_ISFIFO(mode))
        return conf_kind::fifo;
    if (S_ISDIR(mode))
        return conf_kind::directory;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return conf_kind::device;
    return conf_kind::other;
}

/* see conf_host.h */
int conf_host_facts(int fd, conf_facts *facts, unsigned long long *size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    facts->kind = kind_of(st.st_mode);
    facts->has_owner = true;
    facts->owner = static_cast<uint32_t>(st.st_uid);
    facts->mode = static_cast<uint32_t>(st.st_mode & 07777);
    *size = st.st_size < 0 ? ~0ull : static_cast<unsigned long long>(st.st_size);
    return 0;
}

/* see conf_host.h */
uint32_t conf_host_user() { return static_cast<uint32_t>(::geteuid()); }

/* see conf_host.h */
long conf_host_read(int fd, char *buf, std::size_t n)
{
    ssize_t got;
    do
        got = ::read(fd, buf, n);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

/* see conf_host.h */
void conf_host_close(int fd) { ::close(fd); }

}  // namespace k4

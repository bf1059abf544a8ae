// The host's file calls of conf_host.h on POSIX: open, which never waits
// and gives no controlling terminal, fstat and read.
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

/* see conf_host.h */
int conf_host_kind(int fd, unsigned long long *size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode))
        return 0;
    *size = st.st_size < 0 ? ~0ull : static_cast<unsigned long long>(st.st_size);
    return 1;
}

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

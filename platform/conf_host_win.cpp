// The host's file calls of conf_host.h on Windows: the C library's _open,
// _fstat64 and _read. Opening never waits there, and no file becomes a
// controlling terminal.
#include "platform/conf_host.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace k4 {

/* see conf_host.h */
int conf_host_open(const char *path) { return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

/* see conf_host.h */
int conf_host_kind(int fd, unsigned long long *size)
{
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0)
        return -1;
    if ((st.st_mode & _S_IFMT) != _S_IFREG)
        return 0;
    *size = st.st_size < 0 ? ~0ull : static_cast<unsigned long long>(st.st_size);
    return 1;
}

/* see conf_host.h */
long conf_host_read(int fd, char *buf, std::size_t n)
{
    unsigned chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n);
    return ::_read(fd, buf, chunk);
}

/* see conf_host.h */
void conf_host_close(int fd) { ::_close(fd); }

}  // namespace k4

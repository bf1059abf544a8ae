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
int conf_host_facts(int fd, conf_facts *facts, unsigned long long *size)
{
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0)
        return -1;
    switch (st.st_mode & _S_IFMT) {
    case _S_IFREG:
        facts->kind = conf_kind::regular;
        break;
    case _S_IFDIR:
        facts->kind = conf_kind::directory;
        break;
    case _S_IFCHR:
        facts->kind = conf_kind::device;
        break;
    default:
        facts->kind = conf_kind::other;
    }
    // The C library's owner and mode bits are made up; the file's access
    // list is what counts there, and that is not read here.
    facts->has_owner = false;
    *size = st.st_size < 0 ? ~0ull : static_cast<unsigned long long>(st.st_size);
    return 0;
}

/* see conf_host.h */
uint32_t conf_host_user() { return 0; }

/* see conf_host.h */
long conf_host_read(int fd, char *buf, std::size_t n)
{
    unsigned chunk = n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n);
    return ::_read(fd, buf, chunk);
}

/* see conf_host.h */
void conf_host_close(int fd) { ::_close(fd); }

}  // namespace k4

// The host's file calls behind conf_file.cpp: conf_host_posix.cpp or
// conf_host_win.cpp, whichever the build picks. Platform-internal.
#ifndef K4_PLATFORM_CONF_HOST_H
#define K4_PLATFORM_CONF_HOST_H

#include <cstddef>

namespace k4 {

// The file at path opened for reading, without waiting (a FIFO would wait
// for a writer), never as a controlling terminal, not inherited by
// programs started later: a descriptor, or -1 with errno set.
int conf_host_open(const char *path);
// 1 a regular file, its size in *size; 0 anything else; -1 errno says why.
int conf_host_kind(int fd, unsigned long long *size);
// Up to n bytes: the count, 0 at the end, -1 with errno set (interrupted
// reads are retried).
long conf_host_read(int fd, char *buf, std::size_t n);
void conf_host_close(int fd);

}  // namespace k4

#endif

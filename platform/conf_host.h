// The host's file calls behind conf_file.cpp: conf_host_posix.cpp or
// conf_host_win.cpp, whichever the build picks. Platform-internal.
#ifndef K4_PLATFORM_CONF_HOST_H
#define K4_PLATFORM_CONF_HOST_H

#include <cstddef>
#include <cstdint>

#include "platform/conf_file.h"

namespace k4 {

// The file at path opened for reading, without waiting (a FIFO would wait
// for a writer), never as a controlling terminal, not inherited by
// programs started later: a descriptor, or -1 with errno set.
int conf_host_open(const char *path);
// What the open file is and whose, and its size in *size for a regular
// file: 0, or -1 with errno set.
int conf_host_facts(int fd, conf_facts *facts, unsigned long long *size);
// The user id of this process (geteuid), 0 where files have no owner.
uint32_t conf_host_user();
// Up to n bytes: the count, 0 at the end, -1 with errno set (interrupted
// reads are retried).
long conf_host_read(int fd, char *buf, std::size_t n);
void conf_host_close(int fd);

}  // namespace k4

#endif

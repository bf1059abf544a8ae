// Who may reach a file that holds a secret (a password, a key), judged on
// the descriptor that was opened and is then read, never on a second look
// at the path, which another user could have swapped in between. The
// library's own: not installed. POSIX only (secret_file_posix.cpp): the
// callers are the server-side pieces that Windows does not build.
#ifndef K4_PLATFORM_SECRET_FILE_H
#define K4_PLATFORM_SECRET_FILE_H

#include <cstdint>

#include "platform/conf_file.h"

namespace k4 {

enum class secret_access {
    private_file,    // owned by this process's user (or root), no one else may read or write it
    other_owner,     // owned by another user, who could put what they like in it
    open_to_others,  // its group or others may read or write it
    unknown,         // the host could not say (errno set)
};

// What the open file f is to this process; *owner and *mode (the
// permission bits) receive what the host says, for the message.
secret_access secret_file_access(const conf_file *f, uint32_t *owner, uint32_t *mode);

}  // namespace k4

#endif

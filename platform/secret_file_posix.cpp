// Who may reach a secret file on POSIX (see secret_file.h): fstat on the
// open descriptor, its owner against this process's effective user.
#include "platform/secret_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace k4 {

/* see secret_file.h */
secret_access secret_file_access(const conf_file *f, uint32_t *owner, uint32_t *mode)
{
    struct stat st;
    if (::fstat(f->fd, &st) != 0)
        return secret_access::unknown;
    *owner = static_cast<uint32_t>(st.st_uid);
    *mode = static_cast<uint32_t>(st.st_mode & 07777);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return secret_access::other_owner;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return secret_access::open_to_others;
    return secret_access::private_file;
}

}  // namespace k4

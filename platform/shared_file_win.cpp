// The shared file of shared_file.h on Windows: none yet. A Windows server
// has no one-host shared replay cache (it runs one process, with the
// built-in cache), so every open is refused, and the calls on the file it
// never gets do nothing.
#include "platform/shared_file.h"

#include <cerrno>

namespace k4 {

/* see shared_file.h */
shared_file shared_file_none() { return shared_file{-1, nullptr, 0}; }

/* see shared_file.h */
shared_reason shared_file_open(const char *, std::size_t, std::size_t, std::size_t, shared_file *out, bool *fresh)
{
    *out = shared_file_none();
    *fresh = false;
    errno = ENOSYS;
    return shared_reason::failed;
}

/* see shared_file.h */
bool shared_file_lock(const shared_file *)
{
    errno = ENOSYS;
    return false;
}

/* see shared_file.h */
void shared_file_unlock(const shared_file *) {}

/* see shared_file.h */
void shared_file_close(shared_file *f) { *f = shared_file_none(); }

}  // namespace k4

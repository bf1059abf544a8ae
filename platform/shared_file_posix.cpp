// The shared file of shared_file.h on POSIX: the descriptor's fcntl record
// lock (per process, so a child forked after the open takes it as a process
// of its own, and the system drops it when its holder dies), and a
// MAP_SHARED mapping that the children inherit.
#include "platform/shared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace k4 {

namespace {

bool whole_file_lock(int fd, short type, int command)
{
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;  // to the end, however long
    while (::fcntl(fd, command, &l) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The path opened without following a link, made when absent (O_EXCL then,
// so that it is this call's own file and no other user's planted there).
int open_or_make(const char *path)
{
    for (;;) {
        int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // A device is opened without becoming the controlling terminal, a
        // FIFO without waiting for a writer: both are refused once opened.
        fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens: make it again.
    }
}

// What the descriptor's file is, judged on the descriptor.
shared_reason judge(int fd, std::size_t min_size, std::size_t max_size, std::size_t *size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return shared_reason::failed;
    if (!S_ISREG(st.st_mode))
        return shared_reason::not_regular;
    if (st.st_uid != ::geteuid())
        return shared_reason::foreign;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return shared_reason::loose_mode;
    *size = static_cast<std::size_t>(st.st_size);
    if (st.st_size < 0 || (*size != 0 && (*size < min_size || *size > max_size)))
        return shared_reason::bad_size;
    return shared_reason::usable;
}

shared_reason give_up(int fd, shared_reason why)
{
    int saved = errno;
    ::close(fd);
    errno = saved;
    return why;
}

}  // namespace

/* see shared_file.h */
shared_file shared_file_none() { return shared_file{-1, nullptr, 0}; }

/* see shared_file.h */
shared_reason shared_file_open(const char *path, std::size_t new_size, std::size_t min_size, std::size_t max_size,
                               shared_file *out, bool *fresh)
{
    *out = shared_file_none();
    *fresh = false;
    int fd = open_or_make(path);
    if (fd < 0)
        return errno == ELOOP    ? shared_reason::link
               : errno == EISDIR ? shared_reason::not_regular
                                 : shared_reason::failed;
    std::size_t size = 0;
    shared_reason why = judge(fd, min_size, max_size, &size);
    if (why != shared_reason::usable)
        return give_up(fd, why);
    if (!whole_file_lock(fd, F_WRLCK, F_SETLKW))
        return give_up(fd, shared_reason::failed);
    // Judged again under the lock: another process may have sized it meanwhile.
    why = judge(fd, min_size, max_size, &size);
    if (why != shared_reason::usable)
        return give_up(fd, why);
    if (size == 0) {
        if (::ftruncate(fd, static_cast<off_t>(new_size)) != 0)
            return give_up(fd, shared_reason::failed);
        size = new_size;
        *fresh = true;
    }
    void *base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return give_up(fd, shared_reason::failed);
    *out = shared_file{fd, static_cast<unsigned char *>(base), size};
    return shared_reason::usable;
}

/* see shared_file.h */
bool shared_file_lock(const shared_file *f) { return whole_file_lock(static_cast<int>(f->handle), F_WRLCK, F_SETLKW); }

/* see shared_file.h */
void shared_file_unlock(const shared_file *f) { (void)whole_file_lock(static_cast<int>(f->handle), F_UNLCK, F_SETLK); }

/* see shared_file.h */
void shared_file_close(shared_file *f)
{
    if (f->base != nullptr)
        ::munmap(f->base, f->size);
    if (f->handle >= 0)
        ::close(static_cast<int>(f->handle));
    *f = shared_file_none();
}

}  // namespace k4

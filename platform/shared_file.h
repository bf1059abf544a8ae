// A file of this user's own, mapped whole into memory so that every process
// that maps it shares its bytes, with one lock that processes take in turn:
// the one-host replay cache's store (kerberos/replay_file.cpp). Whatever it
// refuses it refuses on the opened descriptor, never on a second look at the
// path. shared_file_posix.cpp (open, fstat, ftruncate, mmap, fcntl record
// locks) or shared_file_win.cpp, whichever the build picks. The library's
// own: not installed.
#ifndef K4_PLATFORM_SHARED_FILE_H
#define K4_PLATFORM_SHARED_FILE_H

#include <cstddef>
#include <cstdint>

namespace k4 {

struct shared_file {
    intptr_t handle;      // the open file, -1 when none
    unsigned char *base;  // its bytes, mapped for reading and writing
    std::size_t size;
};

// Why a file cannot be used.
enum class shared_reason {
    usable,
    link,         // the path is a symbolic link
    not_regular,  // a directory, FIFO, device or socket
    foreign,      // another user owns it
    loose_mode,   // group or others may write it
    bad_size,     // not empty and not between min_size and max_size bytes
    failed,       // a call of the host failed: errno says why
};

// Opens the file at path for reading and writing, creating it with mode
// 0600 when there is none, checks it, takes its lock (waiting for a process
// that holds it), sizes it to new_size when it is empty (just made, or its
// maker died before sizing it) and maps it whole: *out then holds it, locked,
// and *fresh says whether it was empty. On any other reason nothing is left
// open or locked and *out is as shared_file_none gives it.
shared_reason shared_file_open(const char *path, std::size_t new_size, std::size_t min_size, std::size_t max_size,
                               shared_file *out, bool *fresh);

// A shared_file holding nothing.
shared_file shared_file_none();

// Takes the file's lock, waiting while another process holds it: false when
// the host refuses (errno says why). A process killed while holding it lets
// it go with its death. Processes exclude each other; the threads of one
// process do not (the library has one).
bool shared_file_lock(const shared_file *f);
void shared_file_unlock(const shared_file *f);

// Unmaps and closes (which lets go of this process's lock); *f then holds nothing.
void shared_file_close(shared_file *f);

}  // namespace k4

#endif

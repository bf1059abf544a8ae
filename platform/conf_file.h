// The one reader of the files that settings name (KRB_CONF, KRB_HOSTS,
// KRB_SERVICES). A setting may name anything: a FIFO would hold the open
// until someone writes to it, and /dev/zero never ends. So only a regular
// file is read, opened without blocking and checked once open, and never
// more of it than the caller's limit; anything else is a file that cannot
// be read. The library's own: not installed.
#ifndef K4_PLATFORM_CONF_FILE_H
#define K4_PLATFORM_CONF_FILE_H

#include <cstddef>
#include <cstdint>

namespace k4 {

enum class conf_status {
    read,         // opened (conf_open) or read whole (conf_read_whole)
    cannot_open,  // errno says why (the file is absent, say)
    not_regular,  // a FIFO, a device, a directory, a socket
    too_large,    // more bytes than the limit
    read_failed,  // errno says why
};

// What a file is, as the descriptor that was opened shows it.
enum class conf_kind { regular, fifo, directory, device, other };

// Whose a file is and who may use it: what a reader of secrets judges it
// by. has_owner is false on a host whose files have no POSIX owner and
// permission bits (Windows); owner and mode are 0 there.
struct conf_facts {
    conf_kind kind = conf_kind::other;
    bool has_owner = false;
    uint32_t owner = 0;  // its user id
    uint32_t mode = 0;   // its permission bits, 07777 at most
};

// An open configuration file.
struct conf_file {
    int fd = -1;
    std::size_t left = 0;  // bytes still to read: its size when opened
    conf_facts facts;      // set by conf_open whenever the file opened
};

// Opens the file at path for reading when it is a regular file of at most
// `limit` bytes. `setting` names the variable the path came from, for the
// refusal notice. On any status but `read` nothing is left open; f->facts
// tells what the file is whenever it opened (not_regular, too_large).
conf_status conf_open(const char *setting, const char *path, std::size_t limit, conf_file *f);

// Reads up to n bytes. The file is read up to the size it had when opened,
// however it grows since: 0 at that end. -1 on a failure (errno set).
long conf_read(conf_file *f, char *buf, std::size_t n);

void conf_close(conf_file *f);

// The user id this process acts as, the one a file it owns has (0 on a host
// without POSIX owners).
uint32_t conf_process_user();

// Reads the file at path whole into buf, `cap` bytes being the limit; *size
// is the number of bytes read (0 unless the status is `read`).
conf_status conf_read_whole(const char *setting, const char *path, char *buf, std::size_t cap, std::size_t *size);

// Why a file cannot be read, in words for a message ("not a regular file",
// "larger than LIMIT bytes", or errno's text for the statuses that set it).
// Call it right after the failing call, while errno still holds its cause;
// the text may sit in a static buffer overwritten by the next call.
const char *conf_status_text(conf_status status, std::size_t limit);

// Called whenever a file is refused because of what it is (not regular, too
// large, a failed read; not when it does not open), with the setting, the
// path and the reason in words. The library points it at its traces; null
// (the start) tells nobody.
void conf_on_refusal(void (*notice)(const char *setting, const char *path, const char *why));

}  // namespace k4

#endif

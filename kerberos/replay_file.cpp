// The one-host shared replay cache of server.h (krb_replay_file_*): the
// table of replay_table.h in a file of the server's own that every process
// serving the key maps (platform/shared_file.h), behind a header that says
// the file is such a cache, how many slots follow and when it was made.
// Every lookup and insertion is made under the file's lock.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "kerberos/krb.h"
#include "kerberos/replay_table.h"
#include "kerberos/server.h"
#include "platform/shared_file.h"

namespace k4 {

namespace {

// The file's first bytes, in this host's order (the file never leaves the host).
struct file_header {
    unsigned char magic[8];  // written last when the file is made
    uint32_t version;
    uint32_t made;  // the server's clock, in seconds, when the file was made
    uint64_t slots;
    unsigned char unused[40];
};
static_assert(sizeof(file_header) == 64, "the slots start on a 64-byte boundary");

constexpr unsigned char MAGIC[8] = {'k', '4', 'r', 'e', 'p', 'l', 'a', 'y'};
constexpr uint32_t VERSION = 1;

std::size_t file_size(std::size_t slots) { return sizeof(file_header) + slots * sizeof(replay_slot); }

replay_slot *slots_of(unsigned char *base) { return reinterpret_cast<replay_slot *>(base + sizeof(file_header)); }

bool power_of_two(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// A header written by this cache, for a file of this size.
bool header_fits(const file_header &h, std::size_t size)
{
    return std::memcmp(h.magic, MAGIC, sizeof MAGIC) == 0 && h.version == VERSION && power_of_two(h.slots) &&
           h.slots >= REPLAY_MIN_SLOTS && h.slots <= replay_slots_for(REPLAY_MAX_ENTRIES) &&
           file_size(static_cast<std::size_t>(h.slots)) == size;
}

bool all_zero(const void *p, std::size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

// The header of a file just sized (its slots are all zero): the magic goes
// in last, so a maker killed before it leaves a header of zeros, which the
// next opener writes again.
void make_header(file_header *h, std::size_t slots)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    h->version = VERSION;
    h->made = now.tv_sec;
    h->slots = slots;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(h->magic, MAGIC, sizeof MAGIC);
}

int refuse(shared_file *f, int err)
{
    shared_file_close(f);
    errno = err;
    return KFAILURE;
}

}  // namespace

struct replay_file {
    shared_file file;
};

/* see server.h */
int krb_replay_file_open(const char *path, std::size_t max_entries, replay_file **out)
{
    *out = nullptr;
    std::size_t slots = replay_slots_for(max_entries);
    if (path == nullptr || slots == 0) {
        errno = EINVAL;
        return KFAILURE;
    }
    shared_file f = shared_file_none();
    bool fresh = false;
    shared_reason why = shared_file_open(path, file_size(slots), file_size(REPLAY_MIN_SLOTS),
                                         file_size(replay_slots_for(REPLAY_MAX_ENTRIES)), &f, &fresh);
    switch (why) {
    case shared_reason::usable:
        break;
    case shared_reason::link:
        errno = ELOOP;
        return KFAILURE;
    case shared_reason::foreign:
    case shared_reason::loose_mode:
        errno = EPERM;
        return KFAILURE;
    case shared_reason::not_regular:
    case shared_reason::bad_size:
        errno = EINVAL;
        return KFAILURE;
    case shared_reason::failed:
        return KFAILURE;
    }
    auto *h = reinterpret_cast<file_header *>(f.base);
    // A maker killed before its header was whole left zeros in a file of the size it asked for.
    if (fresh || (all_zero(h, sizeof *h) && f.size == file_size(slots)))
        make_header(h, (f.size - sizeof *h) / sizeof(replay_slot));
    if (!header_fits(*h, f.size))
        return refuse(&f, EINVAL);
    shared_file_unlock(&f);
    auto *opened = new (std::nothrow) replay_file{f};
    if (opened == nullptr)
        return refuse(&f, ENOMEM);
    *out = opened;
    return KSUCCESS;
}

/* see server.h */
int krb_replay_file_check(const replay_entry *entry, uint32_t now, void *file)
{
    auto *rf = static_cast<replay_file *>(file);
    if (rf == nullptr || !shared_file_lock(&rf->file))
        return K4_REPLAY_UNAVAILABLE;
    const auto *h = reinterpret_cast<const file_header *>(rf->file.base);
    int status = RD_AP_REPEAT;
    // A file made less than the skew window ago cannot know what an earlier
    // one (removed) accepted: what is stamped before its making may have been.
    int32_t since_made = static_cast<int32_t>(now - h->made);
    bool before_made = static_cast<int32_t>(entry->time_sec - h->made) < 0;
    if (!(since_made >= 0 && since_made <= K4_CLOCK_SKEW && before_made))
        status = replay_table_check(slots_of(rf->file.base), static_cast<std::size_t>(h->slots), entry->digest,
                                    entry->time_sec, now);
    shared_file_unlock(&rf->file);
    return status;
}

/* see server.h */
void krb_replay_file_close(replay_file *file)
{
    if (file == nullptr)
        return;
    shared_file_close(&file->file);
    delete file;
}

}  // namespace k4

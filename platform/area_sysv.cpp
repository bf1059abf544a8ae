// The ticket area's backend on POSIX: System V shared memory segments named
// by their IPC key (KERBEROS_TICKETS holds it), made with mode 0600, looked
// up and attached once, removed, and the indivisible steps on the header's
// words. Owns the table of attached segments. It knows nothing of the
// area's layout beyond its header words' byte order; the ticket store
// (kerberos/) calls it through area_host.
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>

#include "platform/area.h"

namespace k4 {

namespace {

// A process uses one area, a test a few in turn; a full table first lets go
// of removed segments, then refuses instead of piling up attachments.
struct attachment {
    uint32_t key;
    int shmid;
    bool removed;  // by remove: the key no longer names it
    area_view view;
    area_owner owner;  // as the host said when it was attached
};
std::array<attachment, 8> attached{};
std::size_t attached_count = 0;

// The segment that detach let go of last, and this process's effective user
// as recorded when it was attached. Attaching that very segment again under
// its key (a program that waited, then goes on) takes the user from here, as
// an attachment kept all along does, instead of asking the host once more;
// its owner, maker and mode are read afresh all the same.
struct let_go_of {
    uint32_t key;
    int shmid;
    uint32_t user;
};
let_go_of last_let_go{0, -1, 0};

}  // namespace

// The header words are little-endian in the area whatever the host; these
// turn a value into the 16-bit image the host's atomic sees, and back.
static uint16_t le_image(int16_t v)
{
    auto u = static_cast<uint16_t>(v);
    if constexpr (std::endian::native == std::endian::big)
        u = static_cast<uint16_t>((u >> 8) | (u << 8));
    return u;
}

static int16_t le_value(uint16_t image) { return static_cast<int16_t>(le_image(static_cast<int16_t>(image))); }

// The permission bits of a segment. qemu-user hands an s390x guest the mode
// shifted up by 16 bits, where a native host never sets a bit; taking both
// halves reads the bits right there and can only refuse more, never less.
static uint32_t permission_bits(const shmid_ds &st)
{
    auto mode = static_cast<uint32_t>(st.shm_perm.mode);
    return (mode | mode >> 16) & 0777u;
}

// Detaches the segment of table entry i and lets the last entry take its place.
static void forget(std::size_t i)
{
    shmdt(attached[i].view.base);
    attached[i] = attached[--attached_count];
}

// Detaches the segments that were removed (or replaced under their key)
// since they were attached: nobody else can reach them any more.
static void drop_removed()
{
    for (std::size_t i = 0; i < attached_count;) {
        if (!attached[i].removed && shmget(static_cast<key_t>(attached[i].key), 0, 0) == attached[i].shmid) {
            i++;
            continue;
        }
        forget(i);
    }
}

// Gives the caller what the table holds of an attachment.
static void give(const attachment &a, area_view *view, area_owner *owner)
{
    *view = a.view;
    if (owner != nullptr)
        *owner = a.owner;
}

// Why the host refused: another user's segment (Linux finds anyone's
// segment by its key, but lets only those whom its mode admits read its
// state, so another user's area, mode 0600, stops there), or any other
// refusal.
static area_reason refusal(int error) { return error == EACCES ? area_reason::foreign : area_reason::not_attachable; }

// Attaches segment shmid (under key) and records it: usable, or why not,
// with errno set.
static area_reason attach_new(uint32_t key, int shmid, area_view *view, area_owner *owner)
{
    shmid_ds st{};
    if (shmctl(shmid, IPC_STAT, &st) < 0)
        return refusal(errno);
    // What the host shows of the segment, for whoever asks why it was refused.
    *view = area_view{nullptr, static_cast<std::size_t>(st.shm_segsz)};
    if (owner != nullptr)
        owner->mode = static_cast<uint32_t>(st.shm_perm.mode & 07777);
    if (attached_count == attached.size())
        drop_removed();
    if (attached_count == attached.size()) {
        errno = EMFILE;
        return area_reason::not_attachable;
    }
    void *p = shmat(shmid, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1))
        return area_reason::not_attachable;
    bool same = last_let_go.key == key && last_let_go.shmid == shmid;
    auto user = same ? last_let_go.user : static_cast<uint32_t>(geteuid());
    last_let_go = let_go_of{0, -1, 0};
    attachment a{key, shmid, false, area_view{static_cast<unsigned char *>(p), static_cast<std::size_t>(st.shm_segsz)},
                 area_owner{static_cast<uint32_t>(st.shm_perm.uid), permission_bits(st), user,
                            static_cast<uint32_t>(st.shm_perm.cuid)}};
    attached[attached_count++] = a;
    give(a, view, owner);
    return area_reason::usable;
}

// The table entry of the segment attached at base, or attached_count.
static std::size_t entry_at(const unsigned char *base)
{
    std::size_t i = 0;
    while (i < attached_count && attached[i].view.base != base)
        i++;
    return i;
}

/* see area.h */
static area_reason attach(uint32_t key, int again, area_view *view, area_owner *owner)
{
    *view = area_view{nullptr, 0};
    if (owner != nullptr)
        *owner = area_owner{area_unknown, area_unknown, area_unknown, area_unknown};
    if (key == 0)
        return area_reason::missing;
    std::size_t i = 0;
    while (i < attached_count && (attached[i].key != key || attached[i].removed))
        i++;
    if (i < attached_count && !again) {
        give(attached[i], view, owner);
        return area_reason::usable;
    }
    int shmid = shmget(static_cast<key_t>(key), 0, 0);
    int error = errno;
    if (i < attached_count) {
        if (shmid == attached[i].shmid) {
            give(attached[i], view, owner);
            return area_reason::usable;
        }
        // The segment was removed, perhaps another made under the same key:
        // the old attachment shows bytes nobody else sees any more.
        forget(i);
    }
    if (shmid < 0)
        return error == EACCES ? area_reason::foreign : area_reason::missing;
    return attach_new(key, shmid, view, owner);
}

// A fresh key from 1 to 2^31 - 1, from the host's random source (the C
// library's, so that the programs need no other library for it).
static bool random_key(uint32_t *key)
{
    uint32_t r = 0;
    do {
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            return false;
        r &= 0x7fffffffu;
    } while (r == 0);
    *key = r;
    return true;
}

/* see area.h */
static area_made create(uint32_t *key, std::size_t size, area_view *view)
{
    int shmid = -1;
    if (*key != 0) {
        shmid = shmget(static_cast<key_t>(*key), size, IPC_CREAT | IPC_EXCL | 0600);
        if (shmid < 0)
            return errno == EEXIST ? area_made::key_taken : area_made::not_made;
    } else {
        for (int tries = 0; tries < 100 && shmid < 0; tries++) {
            if (!random_key(key))
                return area_made::not_made;
            shmid = shmget(static_cast<key_t>(*key), size, IPC_CREAT | IPC_EXCL | 0600);
            if (shmid < 0 && errno != EEXIST)
                break;
        }
        if (shmid < 0)
            return area_made::not_made;
    }
    if (attach_new(*key, shmid, view, nullptr) != area_reason::usable) {
        int e = errno;
        shmctl(shmid, IPC_RMID, nullptr);
        errno = e;
        return area_made::not_attached;
    }
    return area_made::made;
}

/* see area.h */
static int remove(const unsigned char *base)
{
    std::size_t i = entry_at(base);
    if (i == attached_count) {
        errno = EINVAL;
        return 0;
    }
    if (shmctl(attached[i].shmid, IPC_RMID, nullptr) < 0)
        return 0;
    attached[i].removed = true;
    return 1;
}

/* see area.h */
static void detach(uint32_t key)
{
    for (std::size_t i = 0; i < attached_count;) {
        if (attached[i].key != key) {
            i++;
            continue;
        }
        if (!attached[i].removed)
            last_let_go = let_go_of{key, attached[i].shmid, attached[i].owner.user};
        forget(i);
    }
}

/* see area.h */
static int alone(const unsigned char *base)
{
    std::size_t i = entry_at(base);
    shmid_ds st{};
    if (i == attached_count || shmctl(attached[i].shmid, IPC_STAT, &st) < 0)
        return 0;
    return st.shm_nattch == 1 ? 1 : 0;
}

/* see area.h */
static int16_t load16(const unsigned char *word)
{
    const auto *w = reinterpret_cast<const uint16_t *>(word);
    return le_value(__atomic_load_n(w, __ATOMIC_SEQ_CST));
}

/* see area.h */
static void store16(unsigned char *word, int16_t value)
{
    auto *w = reinterpret_cast<uint16_t *>(word);
    __atomic_store_n(w, le_image(value), __ATOMIC_SEQ_CST);
}

/* see area.h */
static int cas16(unsigned char *word, int16_t expected, int16_t desired)
{
    auto *w = reinterpret_cast<uint16_t *>(word);
    uint16_t want = le_image(expected);
    return __atomic_compare_exchange_n(w, &want, le_image(desired), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}

/* see area.h */
const area_backend area_host{"segment", "ipcrm -M %lu", attach, create, remove, detach, alone, load16, store16, cas16};

}  // namespace k4

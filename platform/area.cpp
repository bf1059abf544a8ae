// The ticket area on POSIX: a System V shared memory segment named by its IPC
// key, attached once and kept, and the two indivisible steps on its lock word.
// Owns the table of attached segments. It knows nothing of the area's layout
// beyond the lock word's byte order; the ticket store (kerberos/tf_util) and
// the ticket manager call it.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <array>
#include <bit>
#include <cstdint>

#include "platform/area.h"

namespace k4 {

namespace {

// A process uses one area, a test a few in turn; a full table first lets go
// of removed segments, then refuses instead of piling up attachments.
struct attachment {
    uint32_t key;
    int shmid;
    area_view view;
};
std::array<attachment, 8> attached{};
std::size_t attached_count = 0;

}  // namespace

// The lock word is little-endian in the area whatever the host; these turn a
// value into the 16-bit image the host's atomic sees, and back.
static uint16_t
le_image(int16_t v)
{
    auto u = static_cast<uint16_t>(v);
    if constexpr (std::endian::native == std::endian::big)
        u = static_cast<uint16_t>((u >> 8) | (u << 8));
    return u;
}

static int16_t
le_value(uint16_t image)
{
    return static_cast<int16_t>(le_image(static_cast<int16_t>(image)));
}

// Detaches the segment of table entry i and lets the last entry take its place.
static void
forget(std::size_t i)
{
    shmdt(attached[i].view.base);
    attached[i] = attached[--attached_count];
}

// Detaches the segments that were removed (or replaced under their key)
// since they were attached: nobody else can reach them any more.
static void
drop_removed()
{
    for (std::size_t i = 0; i < attached_count;) {
        if (shmget(static_cast<key_t>(attached[i].key), 0, 0) == attached[i].shmid) {
            i++;
            continue;
        }
        forget(i);
    }
}

/* see platform/area.h */
int
area_attach(uint32_t key, area_view *view)
{
    if (key == 0)
        return 0;
    int shmid = shmget(static_cast<key_t>(key), 0, 0);
    if (shmid < 0)
        return 0;
    for (std::size_t i = 0; i < attached_count; i++) {
        if (attached[i].key != key)
            continue;
        if (attached[i].shmid == shmid) {
            *view = attached[i].view;
            return 1;
        }
        // The segment was removed and another made under the same key: the
        // old attachment shows bytes nobody else sees any more.
        forget(i);
        break;
    }
    if (attached_count == attached.size())
        drop_removed();
    if (attached_count == attached.size())
        return 0;
    shmid_ds st{};
    if (shmctl(shmid, IPC_STAT, &st) < 0)
        return 0;
    void *p = shmat(shmid, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1))
        return 0;
    area_view v{static_cast<unsigned char *>(p), static_cast<std::size_t>(st.shm_segsz)};
    attached[attached_count++] = attachment{key, shmid, v};
    *view = v;
    return 1;
}

/* see platform/area.h */
int16_t
area_load16(const unsigned char *word)
{
    const auto *w = reinterpret_cast<const uint16_t *>(word);
    return le_value(__atomic_load_n(w, __ATOMIC_SEQ_CST));
}

/* see platform/area.h */
int
area_cas16(unsigned char *word, int16_t expected, int16_t desired)
{
    auto *w = reinterpret_cast<uint16_t *>(word);
    uint16_t want = le_image(expected);
    return __atomic_compare_exchange_n(w, &want, le_image(desired), false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST)
               ? 1
               : 0;
}

}  // namespace k4

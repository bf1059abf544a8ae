// The ticket area's backend: the one interface through which the ticket
// store (kerberos/) finds, makes, attaches, lets go of and removes an area,
// asks whether anyone else uses it, and steps on its header words, the lock
// word among them. Each backend is one file, platform/area_NAME.cpp, that
// defines area_host; the build compiles the one that K4_AREA_BACKEND names
// (platform/CMakeLists.txt): sysv (System V shared memory segments, POSIX)
// or win (sections, Windows). The library's own: not installed.
#ifndef K4_PLATFORM_AREA_H
#define K4_PLATFORM_AREA_H

#include <cstddef>
#include <cstdint>

namespace k4 {

// The bytes of a ticket area, as attached in this process.
struct area_view {
    unsigned char *base;
    std::size_t size;  // the area's size in bytes as the host made it
};

// Why an area cannot be used. The backend (attach) finds missing, foreign
// (when the host will not even describe the area) and not_attachable; the
// ticket store adds the rest, from what the backend said of the area's
// owner and size and from the bytes of its header.
enum class area_reason {
    usable,          // it can be used
    missing,         // nothing under the key: never made, or removed since
    foreign,         // another user's
    foreign_maker,   // the user's now, but made by another, who keeps every right
    loose_mode,      // its mode lets group or others in
    too_small,       // smaller than the header
    not_attachable,  // there, but cannot be attached for reading and writing
    damaged,         // its header or its content breaks the layout
};

// What a request for a fresh area came to.
enum class area_made {
    made,          // made and attached
    key_taken,     // the key names an area already (an existing one is never reused)
    not_made,      // errno says why
    not_attached,  // made but not attached, and removed again; errno says why
    in_use,        // made, but its lock was refused (the store's, never the backend's)
};

// A user id or a mode that the host did not tell.
inline constexpr uint32_t area_unknown = 0xffffffffu;

// Who may use an area, as the host said when it was attached.
struct area_owner {
    uint32_t uid;      // the area's owner
    uint32_t mode;     // its permission bits (at most 0777)
    uint32_t user;     // this process's effective user
    uint32_t creator;  // the user that made the area (see below)
};

// A backend. What each must promise, since the store's safety rests on it:
// - The 16-bit words: load16, store16 and cas16 work on a little-endian
//   16-bit word of the header (2-byte aligned inside an area), each in one
//   indivisible step with respect to every process that uses the area, all
//   through the same backend. cas16 stores `desired` only if the word still
//   holds `expected` (1 stored, 0 not). Whoever reads a word, even after a
//   process was killed at any instant, sees its old value or its new one,
//   never half of each.
// - Alone: alone(base) is 1 only when no other process can be using the
//   area now: every process that holds its lock, or may yet take it without
//   attaching again, counts among its users for as long as it keeps it
//   attached (mapped, open). 0 when another might, or when the host cannot
//   tell. The store takes over a lock word only when it is alone, so a
//   wrong 1 would let two writers in.
// - Made by this user: owner.creator is the user that made the area, who
//   keeps every right to it on some hosts even after handing it over; a
//   host that keeps no such record gives the owner, and then must not let
//   anyone keep a right to an area that its mode does not show.
// - Made fresh: create makes a zero-filled area that only its owner may
//   read or change, under *key, or under a fresh random non-zero key
//   (stored back) when *key is 0, and attaches it; it never reuses an
//   existing area.
// - Removed: after remove(base) the key names nothing (or a new area made
//   since); whoever is still attached keeps seeing the old bytes. On a
//   host whose names live as long as any process has the object open
//   (Windows), the key names the removed area until every process still
//   attached has let go of it.
struct area_backend {
    // What the host calls an area, in messages ("segment").
    const char *noun;
    // How a user removes an area by hand, a printf format of its key (%lu):
    // the remedy a failure that leaves one behind gives. Each backend words
    // its own, so that no caller names a host's tools.
    const char *removal;

    // Attaches the area with this key for reading and writing. Returns
    // usable and fills *view (and *owner when given); or says why not:
    // missing (nothing under the key), foreign (the host will not describe
    // it to this user), not_attachable (any other refusal). On a refusal
    // *owner is all area_unknown, but for not_attachable view->size and
    // owner->mode hold the area's size and its mode bits as the host shows
    // them (up to 07777) when it told them. The key is looked up once per
    // process: later calls give the same attachment without asking the host
    // again, unless `again` is non-zero, which looks the key up afresh (an
    // area removed since is then missing; one made anew under the key is
    // attached). The key 0 never names an area: missing.
    area_reason (*attach)(uint32_t key, int again, area_view *view, area_owner *owner);

    // Makes a fresh area of `size` bytes (see above) and attaches it: made,
    // key_taken, not_made or not_attached.
    area_made (*create)(uint32_t *key, std::size_t size, area_view *view);

    // Removes the area attached at `base`. 1 removed; 0 refused or not
    // attached here, errno says why.
    int (*remove)(const unsigned char *base);

    // Lets go of this process's attachment of the area with this key (and
    // of one removed since), so that it no longer counts among the area's
    // users; the next attach looks the key up afresh and reads the area's
    // owner, maker and mode anew (this process's own user, owner.user, may
    // be kept from before when the key still names the same area).
    void (*detach)(uint32_t key);

    // 1 when no other process can be using the area at `base` (see above).
    int (*alone)(const unsigned char *base);

    // The indivisible steps on a header word (see above).
    int16_t (*load16)(const unsigned char *word);
    void (*store16)(unsigned char *word, int16_t value);
    int (*cas16)(unsigned char *word, int16_t expected, int16_t desired);
};

// The backend this build selected.
extern const area_backend area_host;

}  // namespace k4

#endif

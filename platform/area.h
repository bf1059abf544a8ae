// The ticket area's segments: making, attaching and removing them, and the
// indivisible steps on their header words, the lock word among them. Owns
// the attachments. The library's own: not installed.
#ifndef K4_PLATFORM_AREA_H
#define K4_PLATFORM_AREA_H

#include <cstddef>
#include <cstdint>

namespace k4 {

// The bytes of the ticket area: a System V shared memory segment named by
// its IPC key.
struct area_view {
    unsigned char *base;
    std::size_t size;  // the segment's size in bytes
};

// Why an area cannot be used. The host's side (area_attach) finds missing,
// foreign (when the host will not even describe the area) and
// not_attachable; the ticket store adds the rest, from what the host said of
// the area's owner and size and from the bytes of its header.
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

// A user id or a mode that the host did not tell.
inline constexpr uint32_t area_unknown = 0xffffffffu;

// Who may use a segment, as the host said when it was attached. Its creator
// keeps every right to it whoever owns it now: the host lets the creator
// give a segment to another user and stay attached.
struct area_owner {
    uint32_t uid;      // the segment's owner
    uint32_t mode;     // its permission bits (at most 0777)
    uint32_t user;     // this process's effective user
    uint32_t creator;  // the user that made the segment
};

// What the host calls an area in messages ("segment").
extern const char *const area_noun;

// Attaches the segment with this key for reading and writing. Returns
// usable and fills *view (and *owner when given); or says why not: missing
// (no such segment), foreign (the host will not describe it to this user),
// not_attachable (any other refusal). On a refusal *owner is all
// area_unknown, but for not_attachable view->size and owner->mode hold the
// segment's size and its mode bits as the host shows them (up to 07777)
// when it told them. The key is looked up
// once per process: later calls give the same attachment without asking
// the host again, unless `again` is non-zero, which looks the key up afresh
// (a segment removed since is then missing; one made anew under the key is
// attached). The key 0 (IPC_PRIVATE) never names an area: missing.
area_reason area_attach(uint32_t key, int again, area_view *view, area_owner *owner);

// Makes a zero-filled segment of `size` bytes that only its owner may read
// or change (mode 0600) under *key, or, when *key is 0, under a fresh random
// key stored back into *key, and attaches it. 1 made; 0 the key names a
// segment already (an existing one is never reused); -1 not made; -2 made
// but not attached, and removed again. errno says why on -1 and -2.
int area_create(uint32_t *key, std::size_t size, area_view *view);

// Removes the segment attached at `base`: its key names nothing from now on,
// while whoever is attached keeps seeing its bytes. 1 removed; 0 refused or
// not attached here, errno says why.
int area_remove(const unsigned char *base);

// Lets go of this process's attachment of the segment with this key (and of
// one removed since), so that it no longer counts among the segment's
// users; the next area_attach looks the key up afresh.
void area_detach(uint32_t key);

// 1 when the segment attached at `base` has no attachment but this
// process's one (so no other process can be using it); 0 otherwise, or when
// the host cannot tell.
int area_alone(const unsigned char *base);

// The indivisible operations on a little-endian 16-bit word of the area's
// header at `word` (2-byte aligned inside an area): a load, a store, and a
// compare-and-swap that stores `desired` only if the word still holds
// `expected` (1 stored, 0 not). Whoever reads the word, even after this
// process was killed at any instant, sees its old value or its new one,
// never half of each.
int16_t area_load16(const unsigned char *word);
void area_store16(unsigned char *word, int16_t value);
int area_cas16(unsigned char *word, int16_t expected, int16_t desired);

}  // namespace k4

#endif

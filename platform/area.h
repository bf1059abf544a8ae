// The ticket area's segment: attaching it and its lock word. Owns the
// attachment. The library's own: not installed.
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

// Attaches the segment with this key for reading and writing, once per
// process (later calls with the same key give the same view). Returns 1 and
// fills *view, or 0 when there is no such segment or no right to attach it.
// The key 0 (IPC_PRIVATE) never names an area.
int area_attach(uint32_t key, area_view *view);

// The two indivisible operations on the little-endian 16-bit lock word at
// `word` (2-byte aligned inside an area): a load, and a compare-and-swap that
// stores `desired` only if the word still holds `expected` (1 stored, 0 not).
int16_t area_load16(const unsigned char *word);
int area_cas16(unsigned char *word, int16_t expected, int16_t desired);

}  // namespace k4

#endif

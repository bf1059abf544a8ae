// The one bounded reader through which every byte from outside is taken, and
// its writer twin that builds messages. A cursor knows its buffer, its length,
// its position and the byte order of the integers in it (set once, from the
// message's own flag). A read or write that does not fit sets `failed`,
// returns 0 and does not move; after a failure every later call fails too, so
// a parser takes all its fields and checks `failed` once.
#ifndef K4_KERBEROS_BYTES_H
#define K4_KERBEROS_BYTES_H

#include <cstddef>
#include <cstdint>

namespace k4 {

struct rd_cursor {
    const unsigned char *base;
    std::size_t len;
    std::size_t off;
    int little;  // 1: integers least significant byte first; 0: most significant first
    bool failed;
};

// A reader over len bytes at base; `little` as in rd_cursor.
rd_cursor rd_open(const void *base, std::size_t len, int little);
// What is left to read.
std::size_t rd_left(const rd_cursor *c);
uint8_t rd_u8(rd_cursor *c);
uint16_t rd_u16(rd_cursor *c);
uint32_t rd_u32(rd_cursor *c);
// Copies n bytes to out; 0 on failure (out untouched).
int rd_bytes(rd_cursor *c, void *out, std::size_t n);
// Steps over n bytes and returns where they start, or null.
const unsigned char *rd_skip(rd_cursor *c, std::size_t n);
// Moves to offset `at` from the start (at most len); fails beyond the end.
void rd_seek(rd_cursor *c, std::size_t at);
// Steps over a zero-terminated text of any length, the zero byte included,
// and returns where it starts, or null when no zero byte comes before the end.
const char *rd_skip_text(rd_cursor *c);
// A zero-terminated text of at most cap - 1 characters into out (cap bytes),
// the zero byte included. Fails when no zero byte comes within cap bytes or
// before the end; out then holds an empty text (when cap > 0). Returns the
// text's length on success, 0 on failure (check `failed`).
std::size_t rd_text(rd_cursor *c, char *out, std::size_t cap);

struct wr_cursor {
    unsigned char *base;
    std::size_t cap;
    std::size_t off;
    int little;
    bool failed;
};

wr_cursor wr_open(void *base, std::size_t cap, int little);
void wr_u8(wr_cursor *c, uint8_t v);
void wr_u16(wr_cursor *c, uint16_t v);
void wr_u32(wr_cursor *c, uint32_t v);
void wr_bytes(wr_cursor *c, const void *p, std::size_t n);
void wr_zeros(wr_cursor *c, std::size_t n);
// Moves to offset `at` from the start (at most cap); fails beyond the end.
void wr_seek(wr_cursor *c, std::size_t at);
// The text and its zero byte.
void wr_text(wr_cursor *c, const char *s);

}  // namespace k4

#endif

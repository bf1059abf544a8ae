/* see bytes.h */
#include "kerberos/bytes.h"

#include <cstring>

namespace k4 {

// Reads and writes fields in a caller's buffer through a cursor that holds the position, the byte
// order and a failed flag. Fixed-size reads go through take and writes through room, which move on
// only when all the bytes fit; the text readers do their own search within the same bounds. Once
// the flag is set nothing here clears it, and later calls yield zero or null or write nothing, so
// a caller can run through a whole record and test it once at the end. A null base counts as an
// empty buffer.
rd_cursor rd_open(const void *base, std::size_t len, int little)
{
    return rd_cursor{static_cast<const unsigned char *>(base), base ? len : 0, 0, little ? 1 : 0, false};
}

std::size_t rd_left(const rd_cursor *c) { return c->failed ? 0 : c->len - c->off; }

// Takes n bytes, or fails without moving. Compares with what is left, so no
// pointer sum can overflow.
static const unsigned char *take(rd_cursor *c, std::size_t n)
{
    // The subtraction cannot wrap, because each function that moves off keeps it at or below len.
    if (c->failed || n > c->len - c->off) {
        c->failed = true;
        return nullptr;
    }
    const unsigned char *p = c->base + c->off;
    c->off += n;
    return p;
}

static uint32_t decode(const unsigned char *p, int n, int little)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        // Bytes 01 02 give 0x0201 when little is set and 0x0102 when not.
        int shift = little ? 8 * i : 8 * (n - 1 - i);
        // Widened first: a byte of 0x80 or more, promoted to int, would not fit after a shift by
        // 24.
        v |= static_cast<uint32_t>(p[i]) << shift;
    }
    return v;
}

uint8_t rd_u8(rd_cursor *c)
{
    const unsigned char *p = take(c, 1);
    // A zero may also be real data; only the failed flag tells the two apart.
    return p ? p[0] : 0;
}

uint16_t rd_u16(rd_cursor *c)
{
    const unsigned char *p = take(c, 2);
    return p ? static_cast<uint16_t>(decode(p, 2, c->little)) : 0;
}

uint32_t rd_u32(rd_cursor *c)
{
    const unsigned char *p = take(c, 4);
    return p ? decode(p, 4, c->little) : 0;
}

int rd_bytes(rd_cursor *c, void *out, std::size_t n)
{
    const unsigned char *p = take(c, n);
    if (!p)
        return 0;
    if (n)
        std::memcpy(out, p, n);
    return 1;
}

const unsigned char *rd_skip(rd_cursor *c, std::size_t n) { return take(c, n); }

void rd_seek(rd_cursor *c, std::size_t at)
{
    // Moving back is allowed, and so is landing exactly on the end.
    if (c->failed || at > c->len) {
        c->failed = true;
        return;
    }
    c->off = at;
}

// Gives the text in place, without a copy or a length limit, so a caller with a maximum must check
// how far off moved.
const char *rd_skip_text(rd_cursor *c)
{
    const unsigned char *start = c->failed ? nullptr : c->base + c->off;
    const void *zero = start && c->off < c->len ? std::memchr(start, 0, c->len - c->off) : nullptr;
    if (!zero) {
        c->failed = true;
        return nullptr;
    }
    c->off += static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - start) + 1;
    return reinterpret_cast<const char *>(start);
}

std::size_t rd_text(rd_cursor *c, char *out, std::size_t cap)
{
    // Done first so that a failed read leaves an empty string rather than old contents.
    if (cap > 0)
        out[0] = '\0';
    if (c->failed || cap == 0) {
        c->failed = true;
        return 0;
    }
    std::size_t left = c->len - c->off;
    // The NUL must lie within both the input and out: with a cap of 40, 39 characters fit and 40
    // fail instead of being cut.
    std::size_t limit = left < cap ? left : cap;
    const void *zero = std::memchr(c->base + c->off, 0, limit);
    if (!zero) {
        c->failed = true;
        return 0;
    }
    std::size_t n = static_cast<const unsigned char *>(zero) - (c->base + c->off);
    std::memcpy(out, c->base + c->off, n + 1);
    c->off += n + 1;
    return n;
}

wr_cursor wr_open(void *base, std::size_t cap, int little)
{
    return wr_cursor{static_cast<unsigned char *>(base), base ? cap : 0, 0, little ? 1 : 0, false};
}

static unsigned char *room(wr_cursor *c, std::size_t n)
{
    // Refuses before anything is written, so a field is never left half done.
    if (c->failed || n > c->cap - c->off) {
        c->failed = true;
        return nullptr;
    }
    unsigned char *p = c->base + c->off;
    c->off += n;
    return p;
}

// The inverse of decode, with the same shifts.
static void encode(unsigned char *p, uint32_t v, int n, int little)
{
    for (int i = 0; i < n; i++) {
        int shift = little ? 8 * i : 8 * (n - 1 - i);
        p[i] = static_cast<unsigned char>(v >> shift);
    }
}

void wr_u8(wr_cursor *c, uint8_t v)
{
    if (unsigned char *p = room(c, 1))
        p[0] = v;
}

void wr_u16(wr_cursor *c, uint16_t v)
{
    if (unsigned char *p = room(c, 2))
        encode(p, v, 2, c->little);
}

void wr_u32(wr_cursor *c, uint32_t v)
{
    if (unsigned char *p = room(c, 4))
        encode(p, v, 4, c->little);
}

void wr_bytes(wr_cursor *c, const void *src, std::size_t n)
{
    unsigned char *p = room(c, n);
    if (p && n)
        std::memcpy(p, src, n);
}

void wr_zeros(wr_cursor *c, std::size_t n)
{
    unsigned char *p = room(c, n);
    if (p && n)
        std::memset(p, 0, n);
}

void wr_seek(wr_cursor *c, std::size_t at)
{
    if (c->failed || at > c->cap) {
        c->failed = true;
        return;
    }
    // After a move back, off no longer marks the end of what was written, so a length must not be
    // taken from it until the cursor returns there.
    c->off = at;
}

// The closing NUL is written too, as rd_text and rd_skip_text need it to find the end.
void wr_text(wr_cursor *c, const char *s) { wr_bytes(c, s, std::strlen(s) + 1); }

}  // namespace k4

// SHA-256 (FIPS 180-4), the digest the replay caches key on: an incremental
// hasher over bytes in memory and a one-call form. Nothing secret passes
// through it (the caches digest sealed bytes and names), so its state is not
// wiped. Called by replay_digest (replay.h) and the tests.
#ifndef K4_KERBEROS_SHA256_H
#define K4_KERBEROS_SHA256_H

#include <cstddef>
#include <cstdint>

namespace k4 {

constexpr std::size_t SHA256_LEN = 32;

// A digest in the making, started by sha256_init.
struct sha256_ctx {
    uint32_t h[8];
    uint64_t total;  // bytes taken so far
    unsigned char block[64];
    std::size_t fill;  // bytes waiting in block
};

void sha256_init(sha256_ctx *c);
// Takes n more bytes at p (n may be 0, p then may be null).
void sha256_update(sha256_ctx *c, const void *p, std::size_t n);
// The digest of every byte taken, into out; c must be initialised again to be reused.
void sha256_final(sha256_ctx *c, unsigned char out[SHA256_LEN]);
// The digest of the n bytes at p.
void sha256(const void *p, std::size_t n, unsigned char out[SHA256_LEN]);

}  // namespace k4

#endif

// The DES library: key schedule and block cipher (FIPS PUB 46), PCBC mode,
// key parity and weak keys. Depends on the C++ standard library and the
// wipe (wipe/wipe.h) alone, uses no heap and writes nothing to any output,
// whatever des_debug says.
//
// Bit numbering is the standard's: bit 1 of a block or key is the most
// significant bit of its first byte. In a key the low bit of each byte is
// its parity bit.
#ifndef K4_DES_DES_H
#define K4_DES_DES_H

#include <cstdint>

namespace k4 {

// One DES block or key, byte 0 first.
using des_cblock = unsigned char[8];

// One round-key slot: bytes 0-3 a little-endian word holding bits 1..32 of
// the round key K(r) in its bits 0..31, bytes 4-5 a little-endian word holding
// bits 33..48 in its bits 0..15, bytes 6-7 zero.
struct des_ks_struct {
    unsigned char _[8];
};
using bit_64 = des_ks_struct;
// Element r-1 holds K(r): 16 slots, 128 bytes. Opaque outside the DES library.
using des_key_schedule = des_ks_struct[16];

// The library's debug level. The client sets it to 3; no operation reads it.
extern int des_debug;

// Fills `schedule` from the key `k`. Returns 0; -1 when a byte of the key has
// even parity; -2 when the key is weak or semi-weak. On -1 and -2 the schedule
// is left exactly as it was. Not reentrant (works in the static k_char).
[[nodiscard]] int des_key_sched(const des_cblock k, des_key_schedule schedule);

// Enciphers (encrypt non-zero) or deciphers (encrypt 0) the 8-byte block at
// `clear` into the 8 bytes at `cipher` with a schedule from des_key_sched.
// The two may be the same block. Always returns 0.
int des_ecb_encrypt(const unsigned char *clear, unsigned char *cipher, const des_key_schedule schedule, int encrypt);

// PCBC over `length` bytes: for a positive length, ceil(length/8) whole blocks
// are written to `out`, which may equal `in`; when enciphering a short last
// block is zero-filled, when deciphering the input is always read in whole
// blocks. `iv` is read only. A length of 0 or less does nothing. Returns 0.
// Not reentrant (static working values).
int des_pcbc_encrypt(const unsigned char *in, unsigned char *out, int32_t length, const des_key_schedule key,
                     const des_cblock iv, int encrypt);

// 1 when every byte of the key has odd parity, else 0.
int des_check_key_parity(const des_cblock key);
// 1 when the key is one of the 16 weak or semi-weak keys in odd-parity form.
int des_is_weak_key(const des_cblock key);
// Gives every byte of the key odd parity, in place.
void des_fixup_key_parity(des_cblock key);

}  // namespace k4

#endif

// The ticket area's layout: its header's words, read and written whole
// through the area's backend, and the credential record as the store
// writes it, held to the rules its readers (tf_util.cpp) apply. Keeps no
// state. Called by the store's operations (tf_util.cpp, tkt_lifecycle.cpp,
// tkt_lock.cpp).
//
// Layout of the area, every integer little-endian on every host:
//   offset 0 buf_size (u16), 2 dummy (u16), 4 eof_ptr (u16), 6 sema (s16),
//   then from offset 8 up to eof_ptr: principal name, principal instance,
//   credential records back to back.
// A record: service, instance, realm (each a text and its zero byte), the
// 8-byte session key, lifetime (s16), kvno (s16), ticket length (s16), the
// ticket, issue date (s32).
// The area's size is the smaller of buf_size and the area's own size; no
// operation reads or writes past it, whatever the header holds.
#ifndef K4_KERBEROS_TKT_RECORD_H
#define K4_KERBEROS_TKT_RECORD_H

#include <cstddef>
#include <cstdint>

#include "kerberos/bytes.h"
#include "kerberos/krb.h"

namespace k4 {

constexpr std::size_t TKT_HDR_SZ = 8;        // bytes of the header
constexpr std::size_t TKT_BUF_SIZE_OFF = 0;  // offset of buf_size
constexpr std::size_t TKT_DUMMY_OFF = 2;     // offset of dummy
constexpr std::size_t TKT_EOF_PTR_OFF = 4;   // offset of eof_ptr
constexpr std::size_t TKT_SEMA_OFF = 6;      // offset of the lock word
constexpr int TF_NAME_MAX = 38;              // longest name the store accepts

// The header word at off (one of the even offsets below TKT_HDR_SZ) of the
// area at base, read or written in one indivisible step: a writer killed
// between the two bytes of the end marker would leave it pointing into a
// record, and the tickets before it lost.
uint16_t tkt_get16(const unsigned char *base, std::size_t off);
void tkt_put16(unsigned char *base, std::size_t off, uint16_t v);

// The bytes of the area at base that any operation may touch: the smaller
// of its header's buf_size and `size`, the area's own size.
std::size_t tkt_usable_size(const unsigned char *base, std::size_t size);

// The bytes a text takes in the store with its zero byte, or 0 when the
// readers would refuse it (longer than TF_NAME_MAX, or empty where it must
// not be).
std::size_t tkt_text_size(const char *s, bool may_be_empty);

// The bytes of one record as the readers will accept it, or 0 when they
// would not (a name they refuse, a ticket length outside 1..1250): writing
// it would spoil the store for every later reader.
std::size_t tkt_record_size(const char *service, const char *instance, const char *realm, const ktext *ticket);

// Writes one record at the cursor, in the layout above; the caller has
// checked its size (tkt_record_size) against the room.
void tkt_put_record(wr_cursor *out, const char *service, const char *instance, const char *realm,
                    const des_cblock session, int lifetime, int kvno, const ktext *ticket, int32_t issue_date);

}  // namespace k4

#endif

/* see tkt_record.h */
#include "kerberos/tkt_record.h"

#include "kerberos/tkt_source.h"

namespace k4 {

// The fixed bytes of a record besides its three texts and its ticket: three
// zero bytes, the 8-byte key, lifetime, kvno, ticket length, issue date.
constexpr std::size_t RECORD_FIXED = 21;

/* see tkt_record.h */
uint16_t tkt_get16(const unsigned char *base, std::size_t off)
{
    return static_cast<uint16_t>(tkt_backend().load16(base + off));
}

/* see tkt_record.h */
void tkt_put16(unsigned char *base, std::size_t off, uint16_t v)
{
    tkt_backend().store16(base + off, static_cast<int16_t>(v));
}

/* see tkt_record.h */
std::size_t tkt_usable_size(const unsigned char *base, std::size_t size)
{
    std::size_t b = tkt_get16(base, TKT_BUF_SIZE_OFF);
    return b < size ? b : size;
}

/* see tkt_record.h */
std::size_t tkt_text_size(const char *s, bool may_be_empty)
{
    std::size_t n = 0;
    while (n <= static_cast<std::size_t>(TF_NAME_MAX) && s[n] != '\0')
        n++;
    if (n > static_cast<std::size_t>(TF_NAME_MAX) || (n == 0 && !may_be_empty))
        return 0;
    return n + 1;
}

/* see tkt_record.h */
std::size_t tkt_record_size(const char *service, const char *instance, const char *realm, const ktext *ticket)
{
    std::size_t s = tkt_text_size(service, false);
    std::size_t i = tkt_text_size(instance, true);
    std::size_t r = tkt_text_size(realm, false);
    if (s == 0 || i == 0 || r == 0 || ticket->length < 1 || ticket->length > MAX_KTXT_LEN)
        return 0;
    return s + i + r + static_cast<std::size_t>(ticket->length) + (RECORD_FIXED - 3);
}

/* see tkt_record.h */
void tkt_put_record(wr_cursor *out, const char *service, const char *instance, const char *realm,
                    const des_cblock session, int lifetime, int kvno, const ktext *ticket, int32_t issue_date)
{
    wr_text(out, service);
    wr_text(out, instance);
    wr_text(out, realm);
    wr_bytes(out, session, sizeof(des_cblock));
    wr_u16(out, static_cast<uint16_t>(lifetime));
    wr_u16(out, static_cast<uint16_t>(kvno));
    wr_u16(out, static_cast<uint16_t>(ticket->length));
    wr_bytes(out, ticket->dat, static_cast<std::size_t>(ticket->length));
    wr_u32(out, static_cast<uint32_t>(issue_date));
}

}  // namespace k4

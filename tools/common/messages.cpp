/* see messages.h */
#include "tools/common/messages.h"

#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/krb.h"
#include "tools/common/ossl_des.h"
#include "wipe/wipe.h"

namespace peers {

namespace {

// A message being written: a buffer of the largest size either side keeps.
struct writer {
    std::array<unsigned char, MESSAGE_CAP> buf{};
    k4::wr_cursor c;
    explicit writer(int little) : c(k4::wr_open(buf.data(), buf.size(), little)) {}
    // The buffer often holds session keys and other plaintext before sealing, so it is cleared on
    // every way out of a builder, early returns included.
    ~writer() { k4::krb_wipe(buf.data(), buf.size()); }
    // The cursor writes into this object's own buf; a copy's cursor would still write into the
    // original's.
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;
    // Builders do not check their single writes. They rely on the cursor's failed flag, tested
    // once here, so a message too big for buf gives -1 and leaves *out untouched.
    int finish(bytes *out)
    {
        if (c.failed)
            return -1;
        out->assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(c.off));
        return 0;
    }
};

// No length is checked here, so an error text may run past 39 characters; the zero byte is what
// tells a reader where the text ends.
void wr_string(k4::wr_cursor *c, const std::string &s)
{
    k4::wr_bytes(c, s.data(), s.size());
    k4::wr_u8(c, 0);
}

// On failure the string becomes empty rather than taking the contents of the local array, and the
// flag stays in the cursor for the caller's one check at the end.
void rd_string(k4::rd_cursor *c, std::string *s)
{
    char text[TEXT_CAP];
    k4::rd_text(c, text, sizeof text);
    s->assign(c->failed ? "" : text);
}

// The copy is made after rd_skip has accepted n, so a length claimed by the wire cannot cause an
// allocation larger than the message itself.
void rd_vector(k4::rd_cursor *c, std::size_t n, bytes *out)
{
    const unsigned char *p = rd_skip(c, n);
    if (p)
        out->assign(p, p + n);
    else
        out->clear();
}

// The three names that open most messages: name, instance, realm.
void wr_names(k4::wr_cursor *c, const std::string &name, const std::string &instance, const std::string &realm)
{
    wr_string(c, name);
    wr_string(c, instance);
    wr_string(c, realm);
}

void rd_names(k4::rd_cursor *c, std::string *name, std::string *instance, std::string *realm)
{
    rd_string(c, name);
    rd_string(c, instance);
    rd_string(c, realm);
}

// The low bit of the type byte carries the byte order, so message types must be even: type t goes
// out as t + 1 in little order. build_priv passes its own version; the other builders take the
// default.
void wr_head(k4::wr_cursor *c, int type, uint8_t version = k4::K4_PROTOCOL_VERSION)
{
    k4::wr_u8(c, version);
    k4::wr_u8(c, static_cast<uint8_t>(type | (c->little ? 1 : 0)));
}

// Checks version and type and opens a reader in the message's order.
int open_message(const unsigned char *p, std::size_t n, int type, k4::rd_cursor *c)
{
    message_head h{};
    if (read_head(p, n, &h) != 0 || h.version != k4::K4_PROTOCOL_VERSION || h.type != type)
        return k4::KDC_PKT_VER;
    *c = k4::rd_open(p, n, h.little);
    // read_head used a cursor of its own, so this one still stands at the start and has to step
    // over version and type to reach the first field.
    k4::rd_skip(c, 2);
    return 0;
}

// A sealed part is deciphered in a copy, so a refusal leaves the input intact.
bytes opened_copy(const unsigned char *p, std::size_t n, const key_block &key)
{
    bytes plain(p, p + n);
    ossl_open(plain.data(), plain.size(), key);
    return plain;
}

// The plaintext is copied to *out and enciphered there in place. When the writer has failed, *out
// is neither written nor sealed.
int seal_into(writer &w, const key_block &key, bytes *out)
{
    if (w.finish(out) != 0)
        return -1;
    ossl_seal(*out, key);
    return 0;
}

}  // namespace

int host_little() { return k4::host_byte_order(); }

static void append_printable(std::string *out, const std::string &s)
{
    static constexpr char digits[] = "0123456789abcdef";
    // The unsigned type matters: a byte such as 0xe9 must give the indices 14 and 9, not negative
    // ones. A newline comes out as \x0a and a backslash as \x5c, so an escape cannot be confused
    // with text that merely looks like one.
    for (unsigned char ch : s) {
        if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
            *out += static_cast<char>(ch);
        } else {
            *out += "\\x";
            *out += digits[ch >> 4];
            *out += digits[ch & 15];
        }
    }
}

// The code may be a 32-bit number straight from an error reply, so it is bounded before it indexes
// the table.
std::string code_text(uint32_t code) { return code <= 255 ? k4::krb_err_txt[code] : ""; }

std::string printable(const std::string &s)
{
    std::string out;
    append_printable(&out, s);
    return out;
}

// The dot appears only with an instance: `a@R` or `a.b@R`. A dot or `@` inside a part is printable
// and passes unchanged, so the result is for reading, not for splitting back into parts.
std::string principal_text(const std::string &name, const std::string &instance, const std::string &realm)
{
    std::string out;
    append_printable(&out, name);
    if (!instance.empty()) {
        out += '.';
        append_printable(&out, instance);
    }
    out += '@';
    append_printable(&out, realm);
    return out;
}

int read_head(const unsigned char *p, std::size_t n, message_head *out)
{
    // The order given here does not matter, since single bytes are read; the message's real order
    // is what this function finds out.
    k4::rd_cursor c = k4::rd_open(p, n, 0);
    uint8_t version = k4::rd_u8(&c);
    uint8_t type = k4::rd_u8(&c);
    if (c.failed)
        return k4::KDC_PKT_VER;
    *out = message_head{version, static_cast<uint8_t>(type & 0xfe), type & 1};
    return 0;
}

// ------------------------------------------------------ initial ticket request

int build_as_request(const as_request &m, bytes *out)
{
    // The sequence of writes is the wire layout, and parse_as_request must read the same fields in
    // the same sequence; a change to one needs the same change in the other.
    writer w(m.little);
    wr_head(&w.c, k4::K4_MSG_AS_REQUEST);
    wr_names(&w.c, m.name, m.instance, m.realm);
    k4::wr_u32(&w.c, m.time);
    k4::wr_u8(&w.c, m.lifetime);
    wr_string(&w.c, m.service);
    wr_string(&w.c, m.sinstance);
    return w.finish(out);
}

int parse_as_request(const unsigned char *p, std::size_t n, as_request *out)
{
    k4::rd_cursor c{};
    if (open_message(p, n, k4::K4_MSG_AS_REQUEST, &c) != 0)
        return k4::KDC_PKT_VER;
    // Fields are collected in a local record and the cursor is tested once after the last, so a
    // refused message leaves *out as it was. Bytes after the last text are not looked at.
    as_request m{};
    m.little = c.little;
    rd_names(&c, &m.name, &m.instance, &m.realm);
    m.time = k4::rd_u32(&c);
    m.lifetime = k4::rd_u8(&c);
    rd_string(&c, &m.service);
    rd_string(&c, &m.sinstance);
    if (c.failed)
        return k4::KDC_PKT_VER;
    *out = std::move(m);
    return 0;
}

// ------------------------------------------------------------------- ticket

int seal_ticket(const ticket_body &t, const key_block &key, bytes *out)
{
    writer w(t.little);
    // A ticket has no version and type head. Its first byte holds the order flag, which
    // open_ticket needs before it can read the issue time.
    k4::wr_u8(&w.c, static_cast<uint8_t>(t.little ? 1 : 0));
    wr_names(&w.c, t.name, t.instance, t.realm);
    k4::wr_bytes(&w.c, t.address.data(), t.address.size());
    k4::wr_bytes(&w.c, t.session.data(), t.session.size());
    k4::wr_u8(&w.c, t.lifetime);
    k4::wr_u32(&w.c, t.issue);
    wr_string(&w.c, t.service);
    wr_string(&w.c, t.sinstance);
    // The size is tested after sealing because filling to whole blocks counts: 249 bytes of fields
    // become 256 and are refused, so 248 is the largest ticket. On failure *out is emptied, since
    // it may already hold the oversized result.
    if (seal_into(w, key, out) != 0 || out->size() > TICKET_CAP) {
        out->clear();
        return -1;
    }
    return 0;
}

int open_ticket(const unsigned char *p, std::size_t n, const key_block &key, ticket_body *out)
{
    if (n == 0 || n % 8 != 0)
        return k4::RD_AP_UNDEC;
    bytes plain = opened_copy(p, n, key);
    // Bit 0 of the flags byte gives the order of the ticket's integers.
    ticket_body t{};
    // The flag byte must be read before the order is known, so one cursor fetches it and a second,
    // opened in the right order, reads the fields after it.
    k4::rd_cursor flags = k4::rd_open(plain.data(), plain.size(), 0);
    t.little = k4::rd_u8(&flags) & 1;
    k4::rd_cursor c = k4::rd_open(plain.data(), plain.size(), t.little);
    k4::rd_skip(&c, 1);
    rd_names(&c, &t.name, &t.instance, &t.realm);
    k4::rd_bytes(&c, t.address.data(), t.address.size());
    k4::rd_bytes(&c, t.session.data(), t.session.size());
    t.lifetime = k4::rd_u8(&c);
    t.issue = k4::rd_u32(&c);
    rd_string(&c, &t.service);
    rd_string(&c, &t.sinstance);
    // Wiping comes before the failure test so that both outcomes clear the plaintext. The fields
    // are already copied into t, and c.failed lives in the cursor, not in the buffer.
    k4::krb_wipe(plain.data(), plain.size());
    if (c.failed)
        return k4::RD_AP_UNDEC;
    *out = std::move(t);
    return 0;
}

// --------------------------------------------------------------- KDC reply

int seal_reply_part(const reply_part &r, int little, const key_block &key, bytes *out)
{
    // The sealed part carries no order flag, so the caller must pass the order of the reply around
    // it, here and in open_reply_part.
    writer w(little);
    k4::wr_bytes(&w.c, r.session.data(), r.session.size());
    wr_names(&w.c, r.service, r.sinstance, r.srealm);
    k4::wr_u8(&w.c, r.lifetime);
    k4::wr_u8(&w.c, r.kvno);
    // The length goes into one byte, where 256 would be written as 0, so it is checked before the
    // cast. The writer's destructor clears the session key already written.
    if (r.ticket.size() > TICKET_CAP)
        return -1;
    k4::wr_u8(&w.c, static_cast<uint8_t>(r.ticket.size()));
    k4::wr_bytes(&w.c, r.ticket.data(), r.ticket.size());
    k4::wr_u32(&w.c, r.kdc_time);
    return seal_into(w, key, out);
}

int open_reply_part(const unsigned char *p, std::size_t n, int little, const key_block &key, reply_part *out)
{
    bytes plain = opened_copy(p, n, key);
    // A length that is not a multiple of 8 is not refused; reading stops at the last whole block,
    // so of 45 bytes 40 are read.
    k4::rd_cursor c = k4::rd_open(plain.data(), plain.size() / 8 * 8, little);
    reply_part r{};
    k4::rd_bytes(&c, r.session.data(), r.session.size());
    rd_names(&c, &r.service, &r.sinstance, &r.srealm);
    r.lifetime = k4::rd_u8(&c);
    r.kvno = k4::rd_u8(&c);
    // The inner call runs first, as an argument, so the length byte is consumed before rd_vector
    // takes that many bytes.
    rd_vector(&c, k4::rd_u8(&c), &r.ticket);
    r.kdc_time = k4::rd_u32(&c);
    k4::krb_wipe(plain.data(), plain.size());
    if (c.failed)
        return k4::RD_AP_UNDEC;
    *out = std::move(r);
    return 0;
}

int build_kdc_reply(const kdc_reply &m, bytes *out)
{
    writer w(m.little);
    wr_head(&w.c, k4::K4_MSG_KDC_REPLY);
    wr_names(&w.c, m.name, m.instance, m.realm);
    k4::wr_u32(&w.c, m.time);
    k4::wr_u8(&w.c, m.ntickets);
    k4::wr_u32(&w.c, m.expiry);
    k4::wr_u8(&w.c, m.kvno);
    if (m.cipher.size() > 0xffff)
        return -1;
    // A negative field means the true size. Another value is written as given, even if it
    // disagrees with the bytes that follow, so a caller can build a reply with a false length; the
    // 16-bit cast keeps its low half.
    uint32_t field = m.cipher_length_field < 0 ? static_cast<uint32_t>(m.cipher.size())
                                               : static_cast<uint32_t>(m.cipher_length_field);
    k4::wr_u16(&w.c, static_cast<uint16_t>(field));
    k4::wr_bytes(&w.c, m.cipher.data(), m.cipher.size());
    return w.finish(out);
}

int parse_kdc_reply(const unsigned char *p, std::size_t n, kdc_reply *out)
{
    k4::rd_cursor c{};
    if (open_message(p, n, k4::K4_MSG_KDC_REPLY, &c) != 0)
        return k4::KDC_PKT_VER;
    kdc_reply m{};
    m.little = c.little;
    rd_names(&c, &m.name, &m.instance, &m.realm);
    m.time = k4::rd_u32(&c);
    m.ntickets = k4::rd_u8(&c);
    m.expiry = k4::rd_u32(&c);
    m.kvno = k4::rd_u8(&c);
    uint16_t clen = k4::rd_u16(&c);
    m.cipher_length_field = clen;
    // The 16-bit length can claim up to 65535 bytes; if the message has fewer left, the cursor
    // fails and the reply is refused below.
    rd_vector(&c, clen, &m.cipher);
    if (c.failed)
        return k4::KDC_PKT_VER;
    *out = std::move(m);
    return 0;
}

// ------------------------------------------------------------- error reply

int build_error_reply(const error_reply &m, bytes *out)
{
    writer w(m.little);
    wr_head(&w.c, k4::K4_MSG_ERROR_REPLY);
    wr_names(&w.c, m.name, m.instance, m.realm);
    k4::wr_u32(&w.c, m.time);
    k4::wr_u32(&w.c, m.code);
    wr_string(&w.c, m.text);
    return w.finish(out);
}

int parse_error_reply(const unsigned char *p, std::size_t n, error_reply *out)
{
    k4::rd_cursor c{};
    if (open_message(p, n, k4::K4_MSG_ERROR_REPLY, &c) != 0)
        return k4::KDC_PKT_VER;
    error_reply m{};
    m.little = c.little;
    rd_names(&c, &m.name, &m.instance, &m.realm);
    m.time = k4::rd_u32(&c);
    m.code = k4::rd_u32(&c);
    // The text is the longest field a KDC writes; it is not bounded to 39.
    std::size_t left = k4::rd_left(&c);
    // Takes all the rest at once instead of using rd_string, whose buffer ends at 39 characters.
    const unsigned char *t = k4::rd_skip(&c, left);
    if (c.failed)
        return k4::KDC_PKT_VER;
    // The search stays within the bytes left. With none left, or no zero among them, the reply is
    // refused; bytes after the first zero are ignored.
    const void *zero = left ? std::memchr(t, 0, left) : nullptr;
    if (!zero)
        return k4::KDC_PKT_VER;
    m.text.assign(reinterpret_cast<const char *>(t), static_cast<const unsigned char *>(zero) - t);
    *out = std::move(m);
    return 0;
}

// ----------------------------------------------------- application request

int build_ap_request(const ap_request &m, bytes *out)
{
    // Both sizes travel in single bytes, so they are checked before anything is written. On the
    // wire the two lengths stand together, ahead of both bodies.
    if (m.ticket.size() > TICKET_CAP || m.authenticator.size() > TICKET_CAP)
        return -1;
    writer w(m.little);
    wr_head(&w.c, k4::K4_MSG_AP_REQUEST);
    k4::wr_u8(&w.c, m.kvno);
    wr_string(&w.c, m.realm);
    k4::wr_u8(&w.c, static_cast<uint8_t>(m.ticket.size()));
    k4::wr_u8(&w.c, static_cast<uint8_t>(m.authenticator.size()));
    k4::wr_bytes(&w.c, m.ticket.data(), m.ticket.size());
    k4::wr_bytes(&w.c, m.authenticator.data(), m.authenticator.size());
    return w.finish(out);
}

// Does the head check itself instead of calling open_message, so that a wrong version, a wrong
// type and a short message keep separate codes. More bytes may follow the request: *used tells
// parse_tgs_request where its own fields begin. *out and *used are set on success alone.
int parse_ap_request(const unsigned char *p, std::size_t n, ap_request *out, std::size_t *used)
{
    message_head h{};
    if (read_head(p, n, &h) != 0)
        return k4::RD_AP_UNDEC;
    if (h.version != k4::K4_PROTOCOL_VERSION)
        return k4::RD_AP_VERSION;
    if (h.type != k4::K4_MSG_AP_REQUEST)
        return k4::RD_AP_MSG_TYPE;
    k4::rd_cursor c = k4::rd_open(p, n, h.little);
    k4::rd_skip(&c, 2);
    ap_request m{};
    m.little = h.little;
    m.kvno = k4::rd_u8(&c);
    rd_string(&c, &m.realm);
    uint8_t tlen = k4::rd_u8(&c);
    uint8_t alen = k4::rd_u8(&c);
    rd_vector(&c, tlen, &m.ticket);
    rd_vector(&c, alen, &m.authenticator);
    if (c.failed)
        return k4::RD_AP_UNDEC;
    *used = c.off;
    *out = std::move(m);
    return 0;
}

int seal_authenticator(const authenticator &a, int little, const key_block &key, bytes *out)
{
    writer w(little);
    wr_names(&w.c, a.name, a.instance, a.realm);
    k4::wr_u32(&w.c, a.checksum);
    k4::wr_u8(&w.c, a.usec);
    k4::wr_u32(&w.c, a.time);
    return seal_into(w, key, out);
}

// The order comes from the enclosing request, as the authenticator has no flag of its own. Empty
// input and partial blocks are refused before deciphering; afterwards the test is whether the
// fields fit in the plaintext.
int open_authenticator(const unsigned char *p, std::size_t n, int little, const key_block &key, authenticator *out)
{
    if (n == 0 || n % 8 != 0)
        return k4::RD_AP_UNDEC;
    bytes plain = opened_copy(p, n, key);
    k4::rd_cursor c = k4::rd_open(plain.data(), plain.size(), little);
    authenticator a{};
    rd_names(&c, &a.name, &a.instance, &a.realm);
    a.checksum = k4::rd_u32(&c);
    a.usec = k4::rd_u8(&c);
    a.time = k4::rd_u32(&c);
    k4::krb_wipe(plain.data(), plain.size());
    if (c.failed)
        return k4::RD_AP_UNDEC;
    *out = std::move(a);
    return 0;
}

int build_tgs_request(const tgs_request &m, bytes *out)
{
    bytes head;
    if (build_ap_request(m.ap, &head) != 0)
        return -1;
    writer w(m.ap.little);
    // The finished application request is copied in as it stands, and the fields after it use its
    // byte order. Together they must fit in MESSAGE_CAP, which this second writer enforces.
    k4::wr_bytes(&w.c, head.data(), head.size());
    k4::wr_u32(&w.c, m.time);
    k4::wr_u8(&w.c, m.lifetime);
    wr_string(&w.c, m.service);
    wr_string(&w.c, m.sinstance);
    return w.finish(out);
}

int parse_tgs_request(const unsigned char *p, std::size_t n, tgs_request *out)
{
    tgs_request m{};
    std::size_t used = 0;
    if (parse_ap_request(p, n, &m.ap, &used) != 0)
        return k4::KDC_PKT_VER;
    // Reopens the whole message in the order found by parse_ap_request and skips what that call
    // consumed, so the remaining fields are bounded by the true end of the message.
    k4::rd_cursor c = k4::rd_open(p, n, m.ap.little);
    k4::rd_skip(&c, used);
    m.time = k4::rd_u32(&c);
    m.lifetime = k4::rd_u8(&c);
    rd_string(&c, &m.service);
    rd_string(&c, &m.sinstance);
    if (c.failed)
        return k4::KDC_PKT_VER;
    *out = std::move(m);
    return 0;
}

// --------------------------------------------------------- private message

int build_priv(const priv_message &m, const key_block &key, bytes *out)
{
    writer inner(m.little);
    // The exact data length goes inside the sealed part, so the reader can tell the data and its
    // trailing fields from the zero fill after them.
    k4::wr_u32(&inner.c, static_cast<uint32_t>(m.app_data.size()));
    k4::wr_bytes(&inner.c, m.app_data.data(), m.app_data.size());
    k4::wr_u8(&inner.c, m.usec);
    k4::wr_bytes(&inner.c, m.address.data(), m.address.size());
    k4::wr_u32(&inner.c, m.time);
    bytes sealed;
    if (inner.finish(&sealed) != 0)
        return -1;
    std::size_t trailing = 0;
    if (m.pad_to != 0) {
        // The widest cipher part that fits, the rest of the length after it.
        if (m.pad_to < 6 || m.pad_to > MESSAGE_CAP)
            return -1;
        // Six bytes go to version, type and the cipher length. For pad_to 100 the cipher part is
        // 94 / 8 * 8 = 88 bytes and 6 zeros trail: 6 + 88 + 6 = 100.
        std::size_t clen = (m.pad_to - 6) / 8 * 8;
        // At this point sealed is still plaintext, 13 bytes more than the data; with 88 bytes of
        // cipher, up to 75 bytes of data fit.
        if (clen < sealed.size())
            return -1;
        sealed.resize(clen, 0);
        trailing = m.pad_to - 6 - clen;
    }
    ossl_seal(sealed, key);

    writer w(m.little);
    wr_head(&w.c, m.type, m.version);
    // The field gives the sealed size, zero fill included. The trailing zeros written last are
    // neither enciphered nor counted in it.
    k4::wr_u32(&w.c, static_cast<uint32_t>(sealed.size()));
    k4::wr_bytes(&w.c, sealed.data(), sealed.size());
    k4::wr_zeros(&w.c, trailing);
    return w.finish(out);
}

int parse_priv(const unsigned char *p, std::size_t n, const key_block &key, priv_message *out)
{
    message_head h{};
    // Version, type and the 4-byte length must be present before anything else is judged, so a
    // shorter message is RD_AP_MODIFIED whatever its version.
    if (n < 6 || read_head(p, n, &h) != 0)
        return k4::RD_AP_MODIFIED;
    if (h.version != 4 && h.version != 3)
        return k4::RD_AP_VERSION;
    if (h.type != k4::K4_MSG_PRIVATE)
        return k4::RD_AP_MSG_TYPE;
    k4::rd_cursor c = k4::rd_open(p, n, h.little);
    k4::rd_skip(&c, 2);
    uint32_t clen = k4::rd_u32(&c);
    // Deciphering works in whole blocks; all of them must be in the message.
    uint64_t blocks = (uint64_t{clen} + 7) / 8 * 8;
    // A length of 13 needs 16 bytes here. The rounding is done in 64 bits because near the top of
    // the 32-bit range the sum would wrap to a small number and pass this test.
    if (blocks > k4::rd_left(&c))
        return k4::RD_AP_MODIFIED;
    bytes plain = opened_copy(rd_skip(&c, blocks), blocks, key);
    k4::rd_cursor in = k4::rd_open(plain.data(), plain.size(), h.little);
    priv_message m{};
    m.version = h.version;
    m.type = h.type;
    m.little = h.little;
    // This length was enciphered, but it is still bounded by the plaintext in rd_vector. The 19
    // added to it below is all that surrounds the data: 2 for version and type, 4 for the cipher
    // length, 4 for this length, 1 for usec, 4 for the address and 4 for the time.
    uint32_t alen = k4::rd_u32(&in);
    rd_vector(&in, alen, &m.app_data);
    m.usec = k4::rd_u8(&in);
    k4::rd_bytes(&in, m.address.data(), m.address.size());
    m.time = k4::rd_u32(&in);
    // The fields must also lie inside the message as the reader measures it.
    if (in.failed || uint64_t{alen} + 19 > n)
        return k4::RD_AP_MODIFIED;
    *out = std::move(m);
    return 0;
}

// Starts at the last byte, so b[0] ends up lowest. The result is the same on hosts of either byte
// order, and a last byte of 128 or more makes it negative.
static int32_t as_signed_le(const unsigned char *b, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | b[i];
    return static_cast<int32_t>(v);
}

bool sender_time_negated(const endpoint &sender, const endpoint &receiver)
{
    int32_t s = as_signed_le(sender.address.data(), 4);
    int32_t r = as_signed_le(receiver.address.data(), 4);
    if (s != r)
        return s < r;
    // Port bytes 2 and 1 count as 2 + 256 * 1 = 258, whatever the host's order.
    uint32_t sp = sender.port[0] + 256u * sender.port[1];
    uint32_t rp = receiver.port[0] + 256u * receiver.port[1];
    return sp < rp;
}

// ------------------------------------------------------ connection framing

static constexpr char FRAMING_TAG[] = "AUTHV0.1";

bytes build_framing(const std::string &version, const bytes &request)
{
    bytes out(FRAMING_HEAD + request.size(), 0);
    k4::wr_cursor c = k4::wr_open(out.data(), out.size(), 0);
    k4::wr_bytes(&c, FRAMING_TAG, 8);
    // Zeroed first, so a short version is filled out to 8 bytes; a longer one is cut to its first
    // 8.
    char v[8] = {};
    std::memcpy(v, version.data(), version.size() < 8 ? version.size() : 8);
    k4::wr_bytes(&c, v, 8);
    // The cursor was opened with order 0, so this length is most significant byte first even when
    // the request inside uses the other order.
    k4::wr_u32(&c, static_cast<uint32_t>(request.size()));
    k4::wr_bytes(&c, request.data(), request.size());
    return out;
}

// p must point to at least FRAMING_HEAD readable bytes, as no length is passed. *length is taken
// from the wire unchecked and can be negative (four 0xff bytes give -1), so the caller must check
// its range before using it as a size.
int parse_framing_head(const unsigned char *p, std::string *version, int32_t *length)
{
    k4::rd_cursor c = k4::rd_open(p, FRAMING_HEAD, 0);
    char tag[8], v[9] = {};
    k4::rd_bytes(&c, tag, 8);
    k4::rd_bytes(&c, v, 8);
    uint32_t len = k4::rd_u32(&c);
    if (c.failed || std::memcmp(tag, FRAMING_TAG, 8) != 0)
        return -1;
    // The version may fill all 8 bytes with no zero among them, so the scan is bounded; otherwise
    // the zero fill is dropped.
    version->assign(v, strnlen(v, 8));
    *length = static_cast<int32_t>(len);
    return 0;
}

}  // namespace peers

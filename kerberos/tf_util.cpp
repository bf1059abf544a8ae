// The ticket store: the open-store state (hdr, fd, curptr, lastptr and the
// area's size), the backend of the area and the check that it is the user's
// own, the lock steps on the header's sema word (stale ones taken over), and
// every read, append, format and wipe of the area's bytes. It does not look
// up or attach areas itself (the backend of platform/area.h does)
// and does not search for credentials (get_cred.cpp does). Called by the
// lookups of gettfnam, gettfrlm, get_cred, savecred and by the ticket manager.
#include "kerberos/tf_util.h"
#include "kerberos/decimal.h"

#include <cerrno>
#include <cstdlib>

#include "kerberos/bytes.h"
#include "kerberos/trace.h"
#include "platform/area.h"
#include "wipe/wipe.h"

namespace k4 {

// Header offsets (all little-endian 16-bit words).
constexpr std::size_t BUF_SIZE_OFF = 0;
constexpr std::size_t EOF_PTR_OFF = 4;

// The fixed bytes of a record besides its three texts and its ticket: three
// zero bytes, the 8-byte key, lifetime, kvno, ticket length, issue date.
constexpr std::size_t RECORD_FIXED = 21;

// The open store. Positions are offsets from the area's first byte; both are 0
// while the store is closed.
static unsigned char *hdr = nullptr;
static int fd = -1;
static std::size_t curptr = 0;
static std::size_t lastptr = 0;
static std::size_t area_size = 0;  // min(buf_size, segment size) at tf_init

// The area's backend: the build's, or one a test installed.
static const area_backend *backend = &area_host;

static void (*stale_notice)(int16_t word) = nullptr;
static void (*replace_written)() = nullptr;

// The header's words are read and written whole, each in one indivisible
// step: a writer killed between the two bytes of the end marker would leave
// it pointing into a record, and the tickets before it lost. off is one of
// the even offsets below TKT_HDR_SZ.
static uint16_t hdr_get16(const unsigned char *h, std::size_t off)
{
    return static_cast<uint16_t>(backend->load16(h + off));
}

static void hdr_put16(unsigned char *h, std::size_t off, uint16_t v)
{
    backend->store16(h + off, static_cast<int16_t>(v));
}

// The bytes of the area that any operation may touch.
static std::size_t usable_size(const unsigned char *h, std::size_t segment)
{
    std::size_t b = hdr_get16(h, BUF_SIZE_OFF);
    return b < segment ? b : segment;
}

/* see tf_util.h */
uint32_t tkt_key(const char *value)
{
    return decimal_low32(value);
}

/* see tf_util.h */
tkt_name tkt_named()
{
    const char *value = std::getenv("KERBEROS_TICKETS");
    return tkt_name{value, value != nullptr ? tkt_key(value) : 0};
}

/* see tf_util.h */
const area_backend * tkt_use_backend(const area_backend *b)
{
    const area_backend *before = backend;
    backend = b != nullptr ? b : &area_host;
    return before;
}

// The area must be the user's own: owned and made by the user, since its
// creator keeps every right to a segment it handed over. Its mode matters
// unless only its owner's right to remove it is asked (loose_mode).
static area_reason check_owner(const area_owner &o, bool loose_mode)
{
    if (o.uid != o.user) {
        krb_trace(krb_debug, trace_to::err, "tf_init: ticket area belongs to uid %lu, not to uid %lu\n",
                  static_cast<unsigned long>(o.uid), static_cast<unsigned long>(o.user));
        return area_reason::foreign;
    }
    if (o.creator != o.user) {
        krb_trace(krb_debug, trace_to::err, "tf_init: ticket area was made by uid %lu, not by uid %lu\n",
                  static_cast<unsigned long>(o.creator), static_cast<unsigned long>(o.user));
        return area_reason::foreign_maker;
    }
    if (!loose_mode && (o.mode & 077u) != 0) {
        krb_trace(krb_debug, trace_to::err, "tf_init: ticket area mode %04lo lets group or others in\n",
                  static_cast<unsigned long>(o.mode));
        return area_reason::loose_mode;
    }
    return area_reason::usable;
}

// The area in use, found once and reused. A buf_size of 0 marks an area that
// was destroyed (or never formatted): the key may name another one by now,
// so only then is it looked up afresh.
static area_reason find_area(bool loose_mode, area_view *view, tkt_verdict *why)
{
    why->noun = backend->noun;
    for (int again = 0; again < 2; again++) {
        why->reason = backend->attach(tkt_named().key, again, view, &why->owner);
        why->size = view->size;
        // A segment the host describes but will not attach, too small to be
        // an area anyway, is told as the latter.
        if (why->reason == area_reason::not_attachable && why->owner.mode != area_unknown &&
            view->size < TKT_HDR_SZ)
            why->reason = area_reason::too_small;
        if (why->reason != area_reason::usable)
            return why->reason;
        why->reason = check_owner(why->owner, loose_mode);
        if (why->reason != area_reason::usable)
            return why->reason;
        if (view->base == nullptr || view->size < TKT_HDR_SZ)
            return why->reason = area_reason::too_small;
        if (hdr_get16(view->base, BUF_SIZE_OFF) != 0)
            break;
    }
    return area_reason::usable;
}

static tkt_verdict last_verdict{};

// The store's status for a reason that keeps it from the area.
static int status_of(area_reason r)
{
    switch (r) {
    case area_reason::usable:
        return KSUCCESS;
    case area_reason::foreign:
    case area_reason::foreign_maker:
    case area_reason::loose_mode:
        return TKT_FIL_ACC;
    case area_reason::damaged:
        return TKT_FIL_FMT;
    default:
        return NO_TKT_FIL;
    }
}

// find_area, its verdict kept for tkt_why.
static int look_for_area(bool loose_mode, area_view *view)
{
    last_verdict = tkt_verdict{};
    return status_of(find_area(loose_mode, view, &last_verdict));
}

/* see tf_util.h */
int tkt_area(area_view *view, tkt_verdict *why)
{
    int r = look_for_area(false, view);
    if (why != nullptr)
        *why = last_verdict;
    return r;
}

/* see tf_util.h */
const tkt_verdict &tkt_why()
{
    return last_verdict;
}

/* see tf_util.h */
void tkt_detach()
{
    if (hdr == nullptr)
        backend->detach(tkt_named().key);
}

/* see tf_util.h */
unsigned char * tkt_ptr(std::size_t *size)
{
    area_view view{};
    if (tkt_area(&view) != KSUCCESS)
        return nullptr;
    if (size != nullptr)
        *size = view.size;
    return view.base;
}

/* see tf_util.h */
int lock_tkt(unsigned char *h, int wrflag)
{
    unsigned char *sema = h + TKT_SEMA_OFF;
    const int16_t mine = wrflag ? int16_t{-1} : int16_t{1};
    for (;;) {
        int16_t now = backend->load16(sema);
        // Whoever holds a lock has the area attached: a word that is not
        // free while nobody but us is attached was left by holders that
        // died. It is taken over only from the very value seen; a changed
        // word means someone came, and the decision is made again.
        // While this process has a store open, the word may be its own.
        if (now != 0 && hdr == nullptr && backend->alone(h)) {
            if (!backend->cas16(sema, now, mine))
                continue;
            krb_trace(krb_debug, trace_to::out_flushed, "Stale ticket file lock cleared.\n");
            if (stale_notice != nullptr)
                stale_notice(now);
            return 1;
        }
        // A full reader count would wrap into the writer's mark.
        if (now < 0 || (wrflag && now != 0) || now == INT16_MAX) {
            krb_trace(krb_debug, trace_to::out_flushed, "Old ticket file in use.\n");
            return 0;
        }
        int16_t next = wrflag ? mine : static_cast<int16_t>(now + 1);
        // A failed swap means another user changed the word between the
        // load and the swap: look again, the decision may differ.
        if (backend->cas16(sema, now, next))
            return 1;
    }
}

/* see tf_util.h */
void unlock_tkt(unsigned char *h)
{
    unsigned char *sema = h + TKT_SEMA_OFF;
    for (;;) {
        int16_t now = backend->load16(sema);
        // A free word stays free: counting below zero would lock the area
        // as if a writer held it, for good.
        if (now == 0)
            return;
        int16_t next = now < 0 ? int16_t{0} : static_cast<int16_t>(now - 1);
        if (backend->cas16(sema, now, next))
            return;
    }
}

/* see tf_util.h */
int tf_init(const char * /* tf_name */, int rw)
{
    if (rw != 0 && rw != 1) {
        krb_trace(krb_debug, trace_to::err, "tf_init: illegal parameter\n");
        return TKT_FIL_ACC;
    }
    area_view view{};
    if (int r = tkt_area(&view); r != KSUCCESS)
        return r;
    unsigned char *h = view.base;
    std::size_t segment = view.size;
    if (!lock_tkt(h, rw == 1))
        return TKT_FIL_LCK;
    // The header is read under the lock: a writer may have been changing it.
    std::size_t size = usable_size(h, segment);
    std::size_t eof = hdr_get16(h, EOF_PTR_OFF);
    if (eof == TKT_HDR_SZ) {
        unlock_tkt(h);
        return NO_TKT_FIL;
    }
    if (eof < TKT_HDR_SZ || eof > size) {
        unlock_tkt(h);
        return TKT_FIL_FMT;
    }
    hdr = h;
    area_size = size;
    curptr = TKT_HDR_SZ;
    lastptr = eof;
    fd = 1;
    return KSUCCESS;
}

/* see tf_util.h */
int tf_gets(char *s, int n)
{
    if (hdr == nullptr) {
        krb_trace(krb_debug, trace_to::err, "tf_gets called before tf_init.\n");
        return TKT_FIL_INI;
    }
    int i = 0;
    for (; i < n - 1; i++) {
        if (curptr == lastptr) {
            s[i] = '\0';
            tf_close();
            return 0;
        }
        s[i] = static_cast<char>(hdr[curptr++]);
        if (s[i] == '\0')
            return i + 1;
    }
    if (n > 0)
        s[i] = '\0';
    tf_close();
    return -1;
}

/* see tf_util.h */
int tf_read(unsigned char *s, int n)
{
    for (int i = 0; i < n; i++) {
        if (hdr == nullptr || curptr == lastptr) {
            tf_close();
            return 0;
        }
        s[i] = hdr[curptr++];
    }
    return n;
}

/* see tf_util.h */
int tf_get_pname(char *p)
{
    if (fd < 0) {
        krb_trace(krb_debug, trace_to::err, "tf_get_pname called before tf_init.\n");
        return TKT_FIL_INI;
    }
    if (tf_gets(p, ANAME_SZ) < 2) {
        tf_close();
        return TKT_FIL_FMT;
    }
    return KSUCCESS;
}

/* see tf_util.h */
int tf_get_pinst(char *inst)
{
    if (fd < 0) {
        krb_trace(krb_debug, trace_to::err, "tf_get_pinst called before tf_init.\n");
        return TKT_FIL_INI;
    }
    if (tf_gets(inst, INST_SZ) < 1)
        return TKT_FIL_FMT;
    return KSUCCESS;
}

// One of the three texts that open a record: -1 when the data ended before
// its zero byte, 79 when it is too long or empty where that is not allowed.
static int get_name(char *s, bool may_be_empty)
{
    int r = tf_gets(s, ANAME_SZ);
    if (r == 0)
        return -1;
    if (r < 0 || (r == 1 && !may_be_empty)) {
        tf_close();
        return TKT_FIL_FMT;
    }
    return KSUCCESS;
}

// A little-endian field of the record, read whole or not at all.
static int get_field(unsigned char *b, int n, uint32_t *v)
{
    if (tf_read(b, n) != n)
        return 0;
    rd_cursor c = rd_open(b, static_cast<std::size_t>(n), 1);
    *v = n == 2 ? rd_u16(&c) : rd_u32(&c);
    return 1;
}

/* see tf_util.h */
int tf_get_cred(CREDENTIALS *c)
{
    if (fd < 0) {
        krb_trace(krb_debug, trace_to::err, "tf_get_cred called before tf_init.\n");
        return TKT_FIL_INI;
    }
    int r = get_name(c->service, false);
    if (r == KSUCCESS)
        r = get_name(c->instance, true);
    if (r == KSUCCESS)
        r = get_name(c->realm, false);
    if (r != KSUCCESS)
        return r;

    unsigned char b[4];
    uint32_t lifetime = 0, kvno = 0, length = 0, date = 0;
    if (tf_read(c->session, 8) != 8 || !get_field(b, 2, &lifetime) || !get_field(b, 2, &kvno) ||
        !get_field(b, 2, &length)) {
        tf_close();
        return TKT_FIL_FMT;
    }
    auto len = static_cast<int16_t>(length);
    if (len < 1 || len > MAX_KTXT_LEN) {
        tf_close();
        return TKT_FIL_FMT;
    }
    if (tf_read(c->ticket_st.dat, len) != len || !get_field(b, 4, &date)) {
        tf_close();
        return TKT_FIL_FMT;
    }
    c->lifetime = static_cast<int16_t>(lifetime);
    c->kvno = static_cast<int16_t>(kvno);
    c->ticket_st.length = len;
    c->issue_date = static_cast<int32_t>(date);
    return KSUCCESS;
}

/* see tf_util.h */
int tf_close()
{
    if (hdr == nullptr)
        return KSUCCESS;
    hdr_put16(hdr, EOF_PTR_OFF, static_cast<uint16_t>(lastptr));
    unlock_tkt(hdr);
    hdr = nullptr;
    curptr = 0;
    lastptr = 0;
    area_size = 0;
    fd = -1;
    return KSUCCESS;
}

// The bytes a text takes in the store with its zero byte, or 0 when the
// readers would refuse it (too long, or empty where it must not be).
static std::size_t stored_len(const char *s, bool may_be_empty)
{
    std::size_t n = 0;
    while (n <= static_cast<std::size_t>(TF_NAME_MAX) && s[n] != '\0')
        n++;
    if (n > static_cast<std::size_t>(TF_NAME_MAX) || (n == 0 && !may_be_empty))
        return 0;
    return n + 1;
}

// The bytes of one record as the readers will accept it, or 0 when they would
// not: writing it would spoil the store for every later reader.
static std::size_t record_size(const char *service, const char *instance, const char *realm, const ktext *ticket)
{
    std::size_t s = stored_len(service, false);
    std::size_t i = stored_len(instance, true);
    std::size_t r = stored_len(realm, false);
    if (s == 0 || i == 0 || r == 0 || ticket->length < 1 || ticket->length > MAX_KTXT_LEN)
        return 0;
    return s + i + r + static_cast<std::size_t>(ticket->length) + (RECORD_FIXED - 3);
}

static void put_record(wr_cursor *out, const char *service, const char *instance, const char *realm,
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

/* see tf_util.h */
int tf_save_cred(const char *service, const char *instance, const char *realm, const des_cblock session,
                 int lifetime, int kvno, KTEXT ticket, int32_t issue_date)
{
    if (hdr == nullptr) {
        krb_trace(krb_debug, trace_to::err, "tf_save_cred called before tf_init.\n");
        return TKT_FIL_INI;
    }
    lastptr = hdr_get16(hdr, EOF_PTR_OFF);
    std::size_t need = record_size(service, instance, realm, ticket);
    // The record must end before the area's last byte, and the header must
    // still point into the data: a bad end here would write over it.
    if (need == 0 || lastptr < TKT_HDR_SZ || lastptr >= area_size || need >= area_size - lastptr)
        return KFAILURE;
    wr_cursor out = wr_open(hdr, area_size, 1);
    wr_seek(&out, lastptr);
    put_record(&out, service, instance, realm, session, lifetime, kvno, ticket, issue_date);
    lastptr = out.off;
    return KSUCCESS;
}

/* see tf_util.h */
int tf_replace(const char *pname, const char *pinst, const char *service, const char *instance,
               const char *realm, const des_cblock session, int lifetime, int kvno, KTEXT ticket,
               int32_t issue_date)
{
    area_view view{};
    if (int r = tkt_area(&view); r != KSUCCESS)
        return r;
    unsigned char *h = view.base;
    if (!lock_tkt(h, 1))
        return TKT_FIL_LCK;
    std::size_t size = usable_size(h, view.size);
    std::size_t pn = stored_len(pname, false);
    std::size_t pi = stored_len(pinst, true);
    std::size_t rec = record_size(service, instance, realm, ticket);
    if (pn == 0 || pi == 0 || rec == 0 || size <= TKT_HDR_SZ || pn + pi + rec >= size - TKT_HDR_SZ) {
        unlock_tkt(h);
        return KFAILURE;
    }
    // The new content goes over the old in place: the end marker first
    // withdraws the old, so that a writer killed half-way leaves an area
    // that plainly holds nothing (the user logs in again), never one whose
    // records mix new bytes with old, which would look valid and not be.
    hdr_put16(h, EOF_PTR_OFF, static_cast<uint16_t>(TKT_HDR_SZ));
    wr_cursor out = wr_open(h, size, 1);
    wr_seek(&out, TKT_HDR_SZ);
    wr_text(&out, pname);
    wr_text(&out, pinst);
    put_record(&out, service, instance, realm, session, lifetime, kvno, ticket, issue_date);
    if (replace_written != nullptr)
        replace_written();
    hdr_put16(h, EOF_PTR_OFF, static_cast<uint16_t>(out.off));
    unlock_tkt(h);
    return KSUCCESS;
}

/* see tf_util.h */
void tf_on_stale_lock(void (*notice)(int16_t word))
{
    stale_notice = notice;
}

/* see tf_util.h */
void tf_on_replace_written(void (*hook)())
{
    replace_written = hook;
}

/* see tf_util.h */
void tf_format(unsigned char *base, std::size_t size)
{
    hdr_put16(base, BUF_SIZE_OFF, static_cast<uint16_t>(size > 0xffff ? 0xffff : size));
    hdr_put16(base, BUF_SIZE_OFF + 2, 0);  // dummy
    hdr_put16(base, EOF_PTR_OFF, static_cast<uint16_t>(TKT_HDR_SZ));
}

/* see tf_util.h */
void tf_wipe(unsigned char *base, std::size_t size)
{
    // Others may still be attached: every byte must really be written, the
    // header's words whole (buf_size first: 0 marks the area destroyed), and
    // the lock word, which they may be stepping on, is left alone.
    constexpr std::size_t after_sema = TKT_SEMA_OFF + 2;
    if (size < TKT_HDR_SZ) {
        krb_wipe(base, size < TKT_SEMA_OFF ? size : TKT_SEMA_OFF);
        return;
    }
    for (std::size_t off = BUF_SIZE_OFF; off < TKT_SEMA_OFF; off += 2)
        hdr_put16(base, off, 0);
    krb_wipe(base + after_sema, size - after_sema);
}

/* see tf_util.h */
area_made tf_create(std::size_t size, uint32_t *key)
{
    area_view view{};
    area_made made = backend->create(key, size, &view);
    if (made != area_made::made)
        return made;
    // Fresh areas are zero-filled, so the lock is free; it is taken anyway.
    if (view.size < TKT_HDR_SZ || !lock_tkt(view.base, 1)) {
        (void)backend->remove(view.base);
        return area_made::in_use;
    }
    tf_format(view.base, size);
    unlock_tkt(view.base);
    return area_made::made;
}

/* see tf_util.h */
int tf_remove_new(uint32_t key)
{
    area_view view{};
    area_owner owner{};
    if (backend->attach(key, 0, &view, &owner) != area_reason::usable || !backend->remove(view.base))
        return KFAILURE;
    return KSUCCESS;
}

/* see tf_util.h */
int tf_destroy()
{
    area_view view{};
    // Its owner may remove an area whose mode lets others in: that is the
    // way out of one.
    if (int r = look_for_area(true, &view); r != KSUCCESS)
        return r;
    if (!lock_tkt(view.base, 1))
        return TKT_FIL_LCK;
    // Removed first: if that is refused the area stays whole and usable.
    if (!backend->remove(view.base)) {
        int e = errno;
        unlock_tkt(view.base);
        errno = e;
        return KFAILURE;
    }
    // Whoever is still attached sees zero bytes from here on; the lock word
    // goes last, when the writer's hold is released.
    tf_wipe(view.base, view.size);
    unlock_tkt(view.base);
    return KSUCCESS;
}

}  // namespace k4

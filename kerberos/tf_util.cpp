/* see tf_util.h */
// The ticket store's operations: the open-store state (hdr, curptr, lastptr
// and the area's size), tf_init and tf_close, the readers of the principal
// and the credential records, the walk to the first record of a service
// (for the lookup and for the save's check of the login), the append, and
// the replacement of the whole content. It finds the area through
// tkt_lifecycle, locks it through tkt_lock and lays records out through
// tkt_record. Called by the lookups of gettfnam, gettfrlm, get_cred,
// savecred and by the ticket manager.
#include "kerberos/tf_util.h"

#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/tkt_lifecycle.h"
#include "kerberos/tkt_lock.h"
#include "kerberos/tkt_record.h"
#include "kerberos/trace.h"
#include "platform/area.h"

namespace k4 {

// The open store. hdr is the one open flag: the area's first byte while a
// store is open, null while it is closed. Positions are offsets from the
// area's first byte; both are 0 while the store is closed.
static unsigned char *hdr = nullptr;
static std::size_t curptr = 0;
static std::size_t lastptr = 0;
static std::size_t area_size = 0;  // min(buf_size, the area's own size) at tf_init

static void (*replace_written)() = nullptr;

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
    std::size_t size = tkt_usable_size(h, segment);
    std::size_t eof = tkt_get16(h, TKT_EOF_PTR_OFF);
    if (eof == TKT_HDR_SZ) {
        unlock_tkt(h);
        return NO_TKT_FIL;
    }
    if (eof < TKT_HDR_SZ || eof > size) {
        unlock_tkt(h);
        return TKT_FIL_FMT;
    }
    hdr = h;
    tkt_set_held(true);
    area_size = size;
    curptr = TKT_HDR_SZ;
    lastptr = eof;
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
    if (hdr == nullptr) {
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
    if (hdr == nullptr) {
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
    if (hdr == nullptr) {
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
int tf_find_cred(const char *service, const char *instance, const char *realm, CREDENTIALS *c)
{
    int r = tf_get_pname(c->pname);
    if (r == KSUCCESS)
        r = tf_get_pinst(c->pinst);
    while (r == KSUCCESS && (r = tf_get_cred(c)) == KSUCCESS) {
        if (std::strcmp(c->service, service) == 0 && std::strcmp(c->instance, instance) == 0 &&
            std::strcmp(c->realm, realm) == 0)
            return KSUCCESS;
    }
    tf_close();
    return r == -1 ? GC_NOTKT : r;
}

/* see tf_util.h */
int tf_close()
{
    if (hdr == nullptr)
        return KSUCCESS;
    tkt_put16(hdr, TKT_EOF_PTR_OFF, static_cast<uint16_t>(lastptr));
    unlock_tkt(hdr);
    hdr = nullptr;
    tkt_set_held(false);
    curptr = 0;
    lastptr = 0;
    area_size = 0;
    return KSUCCESS;
}

/* see tf_util.h */
int tf_save_cred(const char *service, const char *instance, const char *realm, const des_cblock session, int lifetime,
                 int kvno, KTEXT ticket, int32_t issue_date)
{
    if (hdr == nullptr) {
        krb_trace(krb_debug, trace_to::err, "tf_save_cred called before tf_init.\n");
        return TKT_FIL_INI;
    }
    lastptr = tkt_get16(hdr, TKT_EOF_PTR_OFF);
    std::size_t need = tkt_record_size(service, instance, realm, ticket);
    // The record must end before the area's last byte, and the header must
    // still point into the data: a bad end here would write over it.
    if (need == 0 || lastptr < TKT_HDR_SZ || lastptr >= area_size || need >= area_size - lastptr)
        return KFAILURE;
    wr_cursor out = wr_open(hdr, area_size, 1);
    wr_seek(&out, lastptr);
    tkt_put_record(&out, service, instance, realm, session, lifetime, kvno, ticket, issue_date);
    lastptr = out.off;
    return KSUCCESS;
}

/* see tf_util.h */
int tf_replace(const char *pname, const char *pinst, const char *service, const char *instance, const char *realm,
               const des_cblock session, int lifetime, int kvno, KTEXT ticket, int32_t issue_date)
{
    area_view view{};
    if (int r = tkt_area(&view); r != KSUCCESS)
        return r;
    unsigned char *h = view.base;
    if (!lock_tkt(h, 1))
        return TKT_FIL_LCK;
    std::size_t size = tkt_usable_size(h, view.size);
    std::size_t pn = tkt_text_size(pname, false);
    std::size_t pi = tkt_text_size(pinst, true);
    std::size_t rec = tkt_record_size(service, instance, realm, ticket);
    if (pn == 0 || pi == 0 || rec == 0 || size <= TKT_HDR_SZ || pn + pi + rec >= size - TKT_HDR_SZ) {
        unlock_tkt(h);
        return KFAILURE;
    }
    // The new content goes over the old in place: the end marker first
    // withdraws the old, so that a writer killed half-way leaves an area
    // that plainly holds nothing (the user logs in again), never one whose
    // records mix new bytes with old, which would look valid and not be.
    tkt_put16(h, TKT_EOF_PTR_OFF, static_cast<uint16_t>(TKT_HDR_SZ));
    wr_cursor out = wr_open(h, size, 1);
    wr_seek(&out, TKT_HDR_SZ);
    wr_text(&out, pname);
    wr_text(&out, pinst);
    tkt_put_record(&out, service, instance, realm, session, lifetime, kvno, ticket, issue_date);
    if (replace_written != nullptr)
        replace_written();
    tkt_put16(h, TKT_EOF_PTR_OFF, static_cast<uint16_t>(out.off));
    unlock_tkt(h);
    return KSUCCESS;
}

/* see tf_util.h */
void tf_on_replace_written(void (*hook)()) { replace_written = hook; }

}  // namespace k4

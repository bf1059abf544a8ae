/* see tkt_lifecycle.h */
#include "kerberos/tkt_lifecycle.h"

#include <cerrno>

#include "kerberos/krb.h"
#include "kerberos/tkt_lock.h"
#include "kerberos/tkt_owner.h"
#include "kerberos/tkt_record.h"
#include "kerberos/tkt_source.h"
#include "wipe/wipe.h"

namespace k4 {

// The verdict of the latest look for the area (tkt_why).
static tkt_verdict last_verdict{};

// The area in use, found once and reused. A buf_size of 0 marks an area that
// was destroyed (or never formatted): the key may name another one by now,
// so only then is it looked up afresh.
static area_reason find_area(bool loose_mode, area_view *view, tkt_verdict *why)
{
    why->noun = tkt_backend().noun;
    for (int again = 0; again < 2; again++) {
        why->reason = tkt_backend().attach(tkt_named().key, again, view, &why->owner);
        why->size = view->size;
        // A segment the host describes but will not attach, too small to be
        // an area anyway, is told as the latter.
        if (why->reason == area_reason::not_attachable && why->owner.mode != area_unknown && view->size < TKT_HDR_SZ)
            why->reason = area_reason::too_small;
        if (why->reason != area_reason::usable)
            return why->reason;
        why->reason = tkt_check_owner(why->owner, loose_mode);
        if (why->reason != area_reason::usable)
            return why->reason;
        if (view->base == nullptr || view->size < TKT_HDR_SZ)
            return why->reason = area_reason::too_small;
        if (tkt_get16(view->base, TKT_BUF_SIZE_OFF) != 0)
            break;
    }
    return area_reason::usable;
}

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

/* see tkt_lifecycle.h */
int tkt_area(area_view *view, tkt_verdict *why)
{
    int r = look_for_area(false, view);
    if (why != nullptr)
        *why = last_verdict;
    return r;
}

/* see tkt_lifecycle.h */
const tkt_verdict &tkt_why() { return last_verdict; }

/* see tkt_lifecycle.h */
void tkt_detach()
{
    if (!tkt_held())
        tkt_backend().detach(tkt_named().key);
}

/* see tkt_lifecycle.h */
unsigned char *tkt_ptr(std::size_t *size)
{
    area_view view{};
    if (tkt_area(&view) != KSUCCESS)
        return nullptr;
    if (size != nullptr)
        *size = view.size;
    return view.base;
}

/* see tkt_lifecycle.h */
void tkt_format(unsigned char *base, std::size_t size)
{
    tkt_put16(base, TKT_BUF_SIZE_OFF, static_cast<uint16_t>(size > 0xffff ? 0xffff : size));
    tkt_put16(base, TKT_DUMMY_OFF, 0);
    tkt_put16(base, TKT_EOF_PTR_OFF, static_cast<uint16_t>(TKT_HDR_SZ));
}

/* see tkt_lifecycle.h */
void tkt_wipe(unsigned char *base, std::size_t size)
{
    // Others may still be attached: every byte must really be written, the
    // header's words whole (buf_size first: 0 marks the area destroyed), and
    // the lock word, which they may be stepping on, is left alone.
    constexpr std::size_t after_sema = TKT_SEMA_OFF + 2;
    if (size < TKT_HDR_SZ) {
        krb_wipe(base, size < TKT_SEMA_OFF ? size : TKT_SEMA_OFF);
        return;
    }
    for (std::size_t off = TKT_BUF_SIZE_OFF; off < TKT_SEMA_OFF; off += 2)
        tkt_put16(base, off, 0);
    krb_wipe(base + after_sema, size - after_sema);
}

/* see tkt_lifecycle.h */
area_made tkt_create(std::size_t size, uint32_t *key)
{
    area_view view{};
    area_made made = tkt_backend().create(key, size, &view);
    if (made != area_made::made)
        return made;
    // Fresh areas are zero-filled, so the lock is free; it is taken anyway.
    if (view.size < TKT_HDR_SZ || !lock_tkt(view.base, 1)) {
        (void)tkt_backend().remove(view.base);
        return area_made::in_use;
    }
    tkt_format(view.base, size);
    unlock_tkt(view.base);
    return area_made::made;
}

/* see tkt_lifecycle.h */
int tkt_remove_new(uint32_t key)
{
    area_view view{};
    area_owner owner{};
    if (tkt_backend().attach(key, 0, &view, &owner) != area_reason::usable || !tkt_backend().remove(view.base))
        return KFAILURE;
    return KSUCCESS;
}

/* see tkt_lifecycle.h */
int tkt_destroy()
{
    area_view view{};
    // Its owner may remove an area whose mode lets others in: that is the
    // way out of one.
    if (int r = look_for_area(true, &view); r != KSUCCESS)
        return r;
    if (!lock_tkt(view.base, 1))
        return TKT_FIL_LCK;
    // Removed first: if that is refused the area stays whole and usable.
    if (!tkt_backend().remove(view.base)) {
        int e = errno;
        unlock_tkt(view.base);
        errno = e;
        return KFAILURE;
    }
    // Whoever is still attached sees zero bytes from here on; the lock word
    // goes last, when the writer's hold is released.
    tkt_wipe(view.base, view.size);
    unlock_tkt(view.base);
    return KSUCCESS;
}

/* see tkt_lifecycle.h */
bool tf_left_open(uint32_t key)
{
    tkt_backend().detach(key);
    area_view view{};
    area_owner owner{};
    bool named = tkt_backend().attach(key, 1, &view, &owner) != area_reason::missing;
    tkt_backend().detach(key);
    return named;
}

}  // namespace k4

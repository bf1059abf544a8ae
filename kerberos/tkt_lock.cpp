/* see tkt_lock.h */
#include "kerberos/tkt_lock.h"

#include <cstdint>

#include "kerberos/krb.h"
#include "kerberos/tkt_record.h"
#include "kerberos/tkt_source.h"
#include "kerberos/trace.h"

namespace k4 {

static void (*stale_notice)(int16_t word) = nullptr;
static bool held = false;

/* see tkt_lock.h */
void tkt_set_held(bool now_held) { held = now_held; }

/* see tkt_lock.h */
bool tkt_held() { return held; }

/* see tkt_lock.h */
int lock_tkt(unsigned char *h, int wrflag)
{
    const area_backend &backend = tkt_backend();
    unsigned char *sema = h + TKT_SEMA_OFF;
    const int16_t mine = wrflag ? int16_t{-1} : int16_t{1};
    for (;;) {
        int16_t now = backend.load16(sema);
        // Whoever holds a lock has the area attached: a word that is not
        // free while nobody but us is attached was left by holders that
        // died. It is taken over only from the very value seen; a changed
        // word means someone came, and the decision is made again.
        // While this process has a store open, the word may be its own.
        if (now != 0 && !held && backend.alone(h)) {
            if (!backend.cas16(sema, now, mine))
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
        if (backend.cas16(sema, now, next))
            return 1;
    }
}

/* see tkt_lock.h */
void unlock_tkt(unsigned char *h)
{
    const area_backend &backend = tkt_backend();
    unsigned char *sema = h + TKT_SEMA_OFF;
    for (;;) {
        int16_t now = backend.load16(sema);
        // A free word stays free: counting below zero would lock the area
        // as if a writer held it, for good.
        if (now == 0)
            return;
        int16_t next = now < 0 ? int16_t{0} : static_cast<int16_t>(now - 1);
        if (backend.cas16(sema, now, next))
            return;
    }
}

/* see tkt_lock.h */
void tkt_on_stale_lock(void (*notice)(int16_t word)) { stale_notice = notice; }

}  // namespace k4

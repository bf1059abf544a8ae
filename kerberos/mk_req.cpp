/* see mk_req.h */
// The application request: a ticket from the store and a fresh authenticator
// enciphered in the ticket's session key. Owns the authenticator scratch
// req_st, its key schedule key_s, the clock reading tv_local and the lifetime
// asked for when a ticket must come from the KDC. Does not talk to the network
// itself: a missing ticket is fetched by get_ad_tkt, which calls back in here
// for its own request. Called by krb_sendauth and get_ad_tkt.
#include "kerberos/mk_req.h"

#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/trace.h"
#include "kerberos/wipe_rec.h"
#include "wipe/wipe.h"

namespace k4 {

static KTEXT_ST req_st;
static des_key_schedule key_s;
static timeval tv_local;
static int lifetime = 96;

// A ticket longer than this cannot be described by the request's length byte.
constexpr int MAX_REQ_TICKET = 255;

const KTEXT_ST &mk_req_req_st() { return req_st; }
const des_key_schedule &mk_req_key_s() { return key_s; }
const timeval &mk_req_tv_local() { return tv_local; }

// A writer over authent standing after the version and type bytes, which it
// has written: they lead every request, also one that fails later.
static wr_cursor open_request(KTEXT authent)
{
    wr_cursor w = wr_open(authent->dat, sizeof authent->dat, host_byte_order());
    wr_u8(&w, K4_PROTOCOL_VERSION);
    wr_u8(&w, static_cast<uint8_t>(K4_MSG_AP_REQUEST | host_byte_order()));
    return w;
}

// The key version, the realm, the two length bytes (the authenticator's still
// 0) and the ticket. Returns where the length bytes stand, or 0 when the
// request has no room.
static std::size_t write_ticket_part(wr_cursor *w, const char *realm, const CREDENTIALS &cr, int tl)
{
    wr_u8(w, static_cast<uint8_t>(cr.kvno));
    wr_text(w, realm);
    std::size_t lengths_at = w->off;  // R + 4: the ticket's, then the authenticator's length byte
    wr_u8(w, static_cast<uint8_t>(tl));
    wr_u8(w, 0);
    wr_bytes(w, cr.ticket_st.dat, static_cast<std::size_t>(tl));
    return w->failed ? 0 : lengths_at;
}

// The authenticator in req_st, filled to whole blocks and enciphered in the
// session key; key_s is wiped after use. On failure req_st is wiped too.
static int seal_authenticator(int32_t checksum, const CREDENTIALS &cr, const char *myrealm)
{
    // The authenticator's integers go out as they lie in this host's memory;
    // the type byte tells the reader which order that is.
    wr_cursor a = wr_open(req_st.dat, sizeof req_st.dat, host_byte_order());
    wr_text(&a, cr.pname);
    wr_text(&a, cr.pinst);
    wr_text(&a, myrealm);
    wr_u32(&a, static_cast<uint32_t>(checksum));
    gettimeofday(&tv_local, nullptr);
    wr_u8(&a, static_cast<uint8_t>(tv_local.tv_usec));
    wr_u32(&a, tv_local.tv_sec);
    wr_zeros(&a, (a.off + 7) / 8 * 8 - a.off);
    if (a.failed) {
        krb_wipe(&req_st, sizeof req_st);
        return KFAILURE;
    }
    req_st.length = static_cast<int16_t>(a.off);

    // A key the schedule refuses (bad parity or weak) would leave key_s all
    // zero, and the authenticator would go out sealed in no key at all.
    if (des_key_sched(cr.session, key_s) != 0) {
        krb_wipe(key_s, sizeof key_s);
        krb_wipe(&req_st, sizeof req_st);
        return KFAILURE;
    }
    des_pcbc_encrypt(req_st.dat, req_st.dat, req_st.length, key_s, cr.session, 1);
    krb_wipe(key_s, sizeof key_s);
    return KSUCCESS;
}

// Builds the request once the credential is at hand; cr is wiped by the caller.
static int build(KTEXT authent, const char *realm, int32_t checksum, const CREDENTIALS &cr, const char *myrealm)
{
    int tl = cr.ticket_st.length;
    if (tl < 0 || tl > MAX_REQ_TICKET)
        return KFAILURE;
    wr_cursor w = open_request(authent);
    std::size_t lengths_at = write_ticket_part(&w, realm, cr, tl);
    if (lengths_at == 0)
        return KFAILURE;
    krb_trace(krb_ap_req_debug, trace_to::out, "Ticket->length = %d\n", tl);
    krb_trace(krb_ap_req_debug, trace_to::out, "Issue date: %d\n", cr.issue_date);

    if (seal_authenticator(checksum, cr, myrealm) != KSUCCESS)
        return KFAILURE;
    wr_bytes(&w, req_st.dat, static_cast<std::size_t>(req_st.length));
    std::size_t end = w.off;
    uint8_t idl = static_cast<uint8_t>(req_st.length);
    wr_seek(&w, lengths_at + 1);
    wr_u8(&w, idl);
    wr_seek(&w, end);
    if (w.failed) {
        krb_wipe(&req_st, sizeof req_st);
        return KFAILURE;
    }
    krb_wipe_ktext(&req_st);
    authent->length = static_cast<int16_t>(w.off);

    krb_trace(krb_ap_req_debug, trace_to::out, "Authent->length = %d\n", authent->length);
    krb_trace(krb_ap_req_debug, trace_to::out, "idl = %d, tl = %d\n", idl, tl);
    return KSUCCESS;
}

static int find_and_build(KTEXT authent, const char *service, const char *instance, const char *realm, int32_t checksum,
                          CREDENTIALS &cr)
{
    open_request(authent);
    krb_trace(krb_ap_req_debug, trace_to::out, "Realm: %s\n", realm);

    char myrealm[REALM_SZ];
    int retval = krb_get_tf_realm("", myrealm);
    if (retval != KSUCCESS)
        return retval;

    retval = krb_get_cred(service, instance, realm, &cr);
    if (retval == GC_NOTKT) {
        retval = get_ad_tkt(service, instance, realm, lifetime);
        if (retval != KSUCCESS)
            return retval;
        retval = krb_get_cred(service, instance, realm, &cr);
    }
    if (retval != KSUCCESS)
        return retval;

    krb_trace(krb_ap_req_debug, trace_to::out, "%s %s %s %s %s\n", service, instance, realm, cr.pname, cr.pinst);
    return build(authent, realm, checksum, cr, myrealm);
}

/* see krb.h */
int krb_mk_req(KTEXT authent, const char *service, const char *instance, const char *realm, int32_t checksum)
{
    CREDENTIALS cr;
    cr.ticket_st.length = 0;  // what the wipe counts, if nothing fills it
    int retval = find_and_build(authent, service, instance, realm, checksum, cr);
    krb_wipe_cred(&cr);
    return retval;
}

/* see krb.h */
int krb_set_lifetime(int newval)
{
    int old = lifetime;
    lifetime = newval;
    return old;
}

}  // namespace k4

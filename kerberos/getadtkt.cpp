/* see getadtkt.h */
// The service-ticket request: asks the KDC's ticket-granting service for a
// ticket with the store's ticket-granting ticket, has the reply reader
// (kdc_read.h) check and decipher the reply, and saves the new credential
// while the area still holds the login whose ticket-granting ticket asked
// for it. Owns the four packet records and the program-wide tt_local,
// rep_err_code and swap_bytes. Builds no request itself (krb_mk_req does)
// and sends nothing (send_to_kdc does). Called by krb_mk_req, and by itself
// once for another realm's ticket-granting ticket.
#include "kerberos/getadtkt.h"

#include <cstring>

#include "kerberos/kdc_msg.h"
#include "kerberos/kdc_read.h"
#include "kerberos/tkt_lifecycle.h"
#include "kerberos/wipe_rec.h"
#include "wipe/wipe.h"

namespace k4 {

timeval tt_local;
int32_t rep_err_code;
int swap_bytes;

static KTEXT_ST pkt_st;
static KTEXT pkt = &pkt_st;
static KTEXT_ST rpkt_st;
static KTEXT rpkt = &rpkt_st;
static KTEXT_ST cip_st;
static KTEXT cip = &cip_st;
static KTEXT_ST tkt_st;
static KTEXT tkt = &tkt_st;

static kdc_transport transport = nullptr;

kdc_transport set_kdc_transport(kdc_transport t)
{
    kdc_transport old = transport;
    transport = t;
    return old;
}

const KTEXT_ST &getadtkt_pkt_st() { return pkt_st; }
const KTEXT_ST &getadtkt_rpkt_st() { return rpkt_st; }
const KTEXT_ST &getadtkt_cip_st() { return cip_st; }
const KTEXT_ST &getadtkt_tkt_st() { return tkt_st; }

// The values of one call that hold keys; wiped by get_ad_tkt on every return.
struct work {
    CREDENTIALS cr;  // the ticket-granting ticket
    kdc_read rd;     // the reply: the new session key and ticket
};

// The ticket-granting ticket for realm issued in lrealm, fetched first from
// the local realm's KDC when the service lies in another realm.
static int find_tgt(const char *realm, const char *lrealm, int lifetime, CREDENTIALS *cr)
{
    if (krb_get_cred("krbtgt", realm, lrealm, cr) == KSUCCESS)
        return KSUCCESS;
    if (std::strncmp(realm, lrealm, REALM_SZ) == 0)
        return AD_NOTGT;
    int kerror = get_ad_tkt("krbtgt", realm, lrealm, lifetime);
    if (kerror != KSUCCESS)
        return kerror;
    return krb_get_cred("krbtgt", realm, lrealm, cr);
}

// The application request for the ticket-granting service, then the
// request's own fields, into pkt.
static int build_request(const char *service, const char *sinstance, const char *realm, const char *lrealm,
                         int lifetime)
{
    if (krb_mk_req(pkt, "krbtgt", realm, lrealm, 0) != KSUCCESS)
        return AD_NOTGT;
    kdc_ask f{0, static_cast<uint8_t>(lifetime), service, sinstance};
    return kdc_add_tgs_fields(pkt, &f);
}

static int exchange(const char *realm)
{
    // The KDC may keep us waiting: meanwhile this process must not count
    // among the ticket area's users, or a lock left behind by a killed
    // program could not be found stale.
    tkt_detach();
    rpkt->length = 0;
    return transport ? transport(pkt, rpkt, realm) : send_to_kdc(pkt, rpkt, realm);
}

// Reads the reply in rpkt with the ticket-granting ticket's session key,
// which is wiped then, and leaves the reply's byte order in swap_bytes, its
// error code in rep_err_code and the clock reading in tt_local. 0 for a
// ticket; the error reply's code; otherwise the status of the check that
// refused the reply.
static int read_reply(const char *service, const char *sinstance, const char *realm, work &wk)
{
    kdc_expect x{kdc_road::service, nullptr, nullptr, nullptr, service, sinstance, realm};
    wk.rd.part.ticket = tkt;
    kdc_verdict v = kdc_read_reply(rpkt, &x, wk.cr.session, cip, &wk.rd);
    if (wk.rd.head.version == K4_PROTOCOL_VERSION)
        swap_bytes = wk.rd.head.little != host_byte_order() ? 1 : 0;
    if (wk.rd.clock_read)
        tt_local = wk.rd.now;
    switch (v) {
    case kdc_verdict::ticket:
        return KSUCCESS;
    case kdc_verdict::error_reply:
        rep_err_code = static_cast<int32_t>(wk.rd.code);
        return rep_err_code;
    case kdc_verdict::key_refused:
        return KFAILURE;
    case kdc_verdict::unreadable_part:
    case kdc_verdict::other_service:
    case kdc_verdict::other_ticket:
    case kdc_verdict::no_ticket:
        return INTK_ERR;
    case kdc_verdict::clock_skew:
        return RD_AP_TIME;
    default:
        return INTK_PROT;
    }
}

static int fetch(const char *service, const char *sinstance, const char *realm, int lifetime, work &wk)
{
    char lrealm[REALM_SZ];
    int kerror = krb_get_tf_realm("", lrealm);
    if (kerror == KSUCCESS)
        kerror = find_tgt(realm, lrealm, lifetime, &wk.cr);
    if (kerror == KSUCCESS)
        kerror = build_request(service, sinstance, realm, lrealm, lifetime);
    if (kerror == KSUCCESS)
        kerror = exchange(realm);
    if (kerror == KSUCCESS)
        kerror = read_reply(service, sinstance, realm, wk);
    if (kerror != KSUCCESS || wk.rd.head.type != K4_MSG_KDC_REPLY)
        return kerror;
    // The issue date is the local clock's, read by the time check.
    const kdc_reply_part &g = wk.rd.part;
    return save_credentials_for(&wk.cr, g.service, g.instance, g.realm, g.session, g.lifetime, g.kvno, tkt,
                                static_cast<int32_t>(tt_local.tv_sec));
}

/* see krb.h */
int get_ad_tkt(const char *service, const char *sinstance, const char *realm, int lifetime)
{
    work wk;
    wk.cr.ticket_st.length = 0;  // what the wipe counts, if nothing fills it
    int kerror = fetch(service, sinstance, realm, lifetime, wk);
    krb_wipe_cred(&wk.cr);
    krb_wipe(&wk.rd, sizeof wk.rd);
    return kerror;
}

}  // namespace k4

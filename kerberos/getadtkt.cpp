// The service-ticket request: asks the KDC's ticket-granting service for a
// ticket with the store's ticket-granting ticket, checks and deciphers the
// reply, and saves the new credential. Owns the four packet records and the
// program-wide tt_local, rep_err_code and swap_bytes. Builds no request
// itself (krb_mk_req does) and sends nothing (send_to_kdc does). Called by
// krb_mk_req, and by itself once for another realm's ticket-granting ticket.
#include "kerberos/getadtkt.h"

#include <cstring>

#include "kerberos/kdc_msg.h"
#include "kerberos/tf_util.h"
#include "kerberos/trace.h"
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
    CREDENTIALS cr;          // the ticket-granting ticket
    des_key_schedule key_s;  // its session key's schedule
    kdc_reply_part part;     // the deciphered part: the new session key and ticket
};

static int64_t distance(uint32_t a, uint32_t b)
{
    int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    return d < 0 ? -d : d;
}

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

// The reply's version and type, and swap_bytes from its byte order: 0 for
// a KDC reply or an error reply. Their bodies' parsers refuse a head cut
// short.
static int read_head(kdc_reply_head *h)
{
    static_cast<void>(kdc_parse_reply_head(rpkt, h));
    if (h->version != K4_PROTOCOL_VERSION)
        return INTK_PROT;
    swap_bytes = h->little != host_byte_order() ? 1 : 0;
    return h->type == K4_MSG_KDC_REPLY || h->type == K4_MSG_ERROR_REPLY ? KSUCCESS : INTK_PROT;
}

// The error reply's code, which get_ad_tkt passes up as its own result.
static int take_error_code()
{
    kdc_error e{};
    if (kdc_parse_error(rpkt, &e) != KSUCCESS)
        return INTK_PROT;
    rep_err_code = static_cast<int32_t>(e.code);
    return rep_err_code;
}

// Copies the enciphered part of the reply in rpkt into cip, after checking
// that it lies inside the datagram and that its whole blocks fit cip.
static int take_cipher()
{
    // Null when the fixed fields before the part run past the datagram.
    const unsigned char *part = pkt_cipher(rpkt);
    if (part == nullptr)
        return INTK_PROT;
    int clen = pkt_clen(rpkt);
    auto room = static_cast<std::size_t>(rpkt->dat + rpkt->length - part);
    if (clen < 0 || static_cast<std::size_t>(clen) > room || (clen + 7) / 8 * 8 > MAX_KTXT_LEN)
        return INTK_PROT;
    // The record is all zero between calls; the bytes of the last block after
    // the part are deciphered too, and must be zero here as well.
    std::memcpy(cip->dat, part, static_cast<std::size_t>(clen));
    std::memset(cip->dat + clen, 0, static_cast<std::size_t>((clen + 7) / 8 * 8 - clen));
    cip->length = static_cast<int16_t>(clen);
    return KSUCCESS;
}

// Deciphers cip in place with the ticket-granting ticket's session key, then
// wipes that key and its schedule.
static int decipher(work &wk)
{
    // The trace comes before the schedule is made: a call with a variable
    // argument list stores the argument registers in its frame, and right
    // after des_key_sched some of them still hold a round key.
    krb_trace(krb_debug, trace_to::out, "About to do decryption ...");
    // A key the schedule refuses would leave key_s as it was: deciphering
    // with it would give garbage at best, or another call's schedule.
    if (des_key_sched(wk.cr.session, wk.key_s) != 0)
        return KFAILURE;
    des_pcbc_encrypt(cip->dat, cip->dat, cip->length, wk.key_s, wk.cr.session, 0);
    krb_wipe(wk.cr.session, sizeof wk.cr.session);
    krb_wipe(wk.key_s, sizeof wk.key_s);
    return KSUCCESS;
}

// The deciphered fields, the ticket into tkt; the names must be those asked
// for. Texts longer than 39 characters, fields past the deciphered bytes or
// other names are what a reply sealed in another key usually gives.
static int read_part(const char *service, const char *sinstance, const char *realm, int msg_byte_order,
                     kdc_reply_part *part)
{
    part->ticket = tkt;
    if (kdc_parse_reply_part(cip->dat, static_cast<std::size_t>(cip->length), msg_byte_order, part) != KSUCCESS)
        return INTK_ERR;
    if (std::strcmp(part->service, service) != 0 || std::strcmp(part->instance, sinstance) != 0 ||
        std::strcmp(part->realm, realm) != 0)
        return INTK_ERR;
    return KSUCCESS;
}

// Reads the local clock into tt_local; the KDC's may differ by the skew.
static int check_kdc_time(uint32_t kdc_time)
{
    gettimeofday(&tt_local, nullptr);
    return distance(tt_local.tv_sec, kdc_time) > K4_CLOCK_SKEW ? RD_AP_TIME : KSUCCESS;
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
    kdc_reply_head head{};
    if (kerror == KSUCCESS)
        kerror = read_head(&head);
    if (kerror != KSUCCESS)
        return kerror;
    if (head.type == K4_MSG_ERROR_REPLY)
        return take_error_code();

    kerror = take_cipher();
    if (kerror == KSUCCESS)
        kerror = decipher(wk);
    if (kerror == KSUCCESS)
        kerror = read_part(service, sinstance, realm, head.little, &wk.part);
    if (kerror == KSUCCESS)
        kerror = check_kdc_time(wk.part.kdc_time);
    if (kerror != KSUCCESS)
        return kerror;
    // The issue date is the local clock's, read by the time check.
    return save_credentials(wk.part.service, wk.part.instance, wk.part.realm, wk.part.session, wk.part.lifetime,
                            wk.part.kvno, tkt, static_cast<int32_t>(tt_local.tv_sec));
}

/* see krb.h */
int get_ad_tkt(const char *service, const char *sinstance, const char *realm, int lifetime)
{
    work wk;
    wk.cr.ticket_st.length = 0;  // what the wipe counts, if nothing fills it
    int kerror = fetch(service, sinstance, realm, lifetime, wk);
    krb_wipe_cred(&wk.cr);
    krb_wipe(wk.key_s, sizeof wk.key_s);
    krb_wipe(&wk.part, sizeof wk.part);
    krb_wipe_ktext(&cip_st);
    return kerror;
}

}  // namespace k4

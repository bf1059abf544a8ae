// The service-ticket request: asks the KDC's ticket-granting service for a
// ticket with the store's ticket-granting ticket, checks and deciphers the
// reply, and saves the new credential. Owns the four packet records and the
// program-wide tt_local, rep_err_code and swap_bytes. Builds no request
// itself (krb_mk_req does) and sends nothing (send_to_kdc does). Called by
// krb_mk_req, and by itself once for another realm's ticket-granting ticket.
#include "kerberos/getadtkt.h"

#include <cstring>

#include "kerberos/bytes.h"
#include "kerberos/trace.h"
#include "platform/wipe.h"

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

// An error reply's code sits this many bytes after the reply's three texts.
constexpr std::size_t ERR_CODE_SKIP = 4;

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
    des_cblock ses;          // the new session key
};

static int64_t distance(uint32_t a, uint32_t b)
{
    int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    return d < 0 ? -d : d;
}

// Appends the ticket-granting request's own fields after the application request.
static int add_request_fields(int lifetime, const char *service, const char *sinstance)
{
    std::size_t used = static_cast<std::size_t>(pkt->length);
    wr_cursor w = wr_open(pkt->dat + used, sizeof pkt->dat - used, host_byte_order());
    wr_u32(&w, 0);  // time_ws
    wr_u8(&w, static_cast<uint8_t>(lifetime));
    wr_text(&w, service);
    wr_text(&w, sinstance);
    if (w.failed)
        return KFAILURE;
    pkt->length = static_cast<int16_t>(used + w.off);
    return KSUCCESS;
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
    krb_wipe(&cip_st, sizeof cip_st);
    std::memcpy(cip->dat, part, static_cast<std::size_t>(clen));
    cip->length = static_cast<int16_t>(clen);
    return KSUCCESS;
}

static int fetch(const char *service, const char *sinstance, const char *realm, int lifetime, work &wk)
{
    char lrealm[REALM_SZ];
    int kerror = krb_get_tf_realm("", lrealm);
    if (kerror != KSUCCESS)
        return kerror;

    kerror = krb_get_cred("krbtgt", realm, lrealm, &wk.cr);
    if (kerror != KSUCCESS) {
        if (std::strncmp(realm, lrealm, REALM_SZ) == 0)
            return AD_NOTGT;
        kerror = get_ad_tkt("krbtgt", realm, lrealm, lifetime);
        if (kerror != KSUCCESS)
            return kerror;
        kerror = krb_get_cred("krbtgt", realm, lrealm, &wk.cr);
        if (kerror != KSUCCESS)
            return kerror;
    }

    if (krb_mk_req(pkt, "krbtgt", realm, lrealm, 0) != KSUCCESS)
        return AD_NOTGT;
    kerror = add_request_fields(lifetime, service, sinstance);
    if (kerror != KSUCCESS)
        return kerror;

    rpkt->length = 0;
    kerror = transport ? transport(pkt, rpkt, realm) : send_to_kdc(pkt, rpkt, realm);
    if (kerror != KSUCCESS)
        return kerror;

    // The reply's integers are read as they lie and swapped when its sender's
    // order differs from this host's.
    if (rpkt->length < 2 || rpkt->length > MAX_KTXT_LEN || rpkt->dat[0] != K4_PROTOCOL_VERSION)
        return INTK_PROT;
    int msg_byte_order = rpkt->dat[1] & 1;
    swap_bytes = msg_byte_order != host_byte_order() ? 1 : 0;
    switch (rpkt->dat[1] & ~1) {
    case K4_MSG_KDC_REPLY:
        break;
    case K4_MSG_ERROR_REPLY: {
        int at = kdc_reply_texts_end(rpkt);
        if (at < 0)
            return INTK_PROT;
        rd_cursor c = rd_open(rpkt->dat, static_cast<std::size_t>(rpkt->length), host_byte_order());
        rd_skip(&c, static_cast<std::size_t>(at) + ERR_CODE_SKIP);
        uint32_t code = rd_u32(&c);
        if (c.failed)
            return INTK_PROT;
        rep_err_code = static_cast<int32_t>(swap_bytes ? swap_u32(code) : code);
        return rep_err_code;
    }
    default:
        return INTK_PROT;
    }

    kerror = take_cipher();
    if (kerror != KSUCCESS)
        return kerror;

    // A key the schedule refuses would leave key_s as it was: deciphering
    // with it would give garbage at best, or another call's schedule.
    if (des_key_sched(wk.cr.session, wk.key_s) != 0)
        return KFAILURE;
    krb_trace(krb_debug, "About to do decryption ...");
    des_pcbc_encrypt(cip->dat, cip->dat, cip->length, wk.key_s, wk.cr.session, 0);
    krb_wipe(wk.cr.session, sizeof wk.cr.session);
    krb_wipe(wk.key_s, sizeof wk.key_s);

    // Texts longer than 39 characters, or fields past the deciphered bytes,
    // are what a reply sealed in another key usually gives.
    char s_name[ANAME_SZ];
    char s_instance[INST_SZ];
    char rlm[REALM_SZ];
    rd_cursor c = rd_open(cip->dat, static_cast<std::size_t>(cip->length), host_byte_order());
    rd_bytes(&c, wk.ses, sizeof wk.ses);
    rd_text(&c, s_name, sizeof s_name);
    rd_text(&c, s_instance, sizeof s_instance);
    rd_text(&c, rlm, sizeof rlm);
    int new_lifetime = rd_u8(&c);
    int kvno = rd_u8(&c);
    tkt->length = rd_u8(&c);
    rd_bytes(&c, tkt->dat, static_cast<std::size_t>(tkt->length));
    uint32_t kdc_time = rd_u32(&c);
    if (c.failed)
        return INTK_ERR;
    if (std::strcmp(s_name, service) != 0 || std::strcmp(s_instance, sinstance) != 0 ||
        std::strcmp(rlm, realm) != 0)
        return INTK_ERR;
    if (swap_bytes)
        kdc_time = swap_u32(kdc_time);

    gettimeofday(&tt_local, nullptr);
    if (distance(tt_local.tv_sec, kdc_time) > K4_CLOCK_SKEW)
        return RD_AP_TIME;

    return save_credentials(s_name, s_instance, rlm, wk.ses, new_lifetime, kvno, tkt,
                            static_cast<int32_t>(tt_local.tv_sec));
}

// see krb.h
int get_ad_tkt(const char *service, const char *sinstance, const char *realm, int lifetime)
{
    work wk;
    int kerror = fetch(service, sinstance, realm, lifetime, wk);
    krb_wipe(&wk, sizeof wk);
    krb_wipe(&cip_st, sizeof cip_st);
    return kerror;
}

}  // namespace k4

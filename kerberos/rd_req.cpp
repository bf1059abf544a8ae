// The application request's reader: the server's side of krb_mk_req. Opens
// the ticket with the service's key and the authenticator with the ticket's
// session key, in copies on its own stack, and makes the server's checks in
// their order (server.h); the replay cache (replay.h) is asked last, so only
// a request that passed everything else takes a place in it, under the
// digest of its client and sealed authenticator. Keeps nothing
// between calls: the schedules, the deciphered copies and the session key's
// working copy are wiped on every return. Called by krb_recvauth, and by a
// server that reads the request off its connection itself.
#include <cstring>

#include "kerberos/ap_msg.h"
#include "kerberos/replay.h"
#include "kerberos/server.h"
#include "kerberos/wipe_rec.h"
#include "wipe/wipe.h"

namespace k4 {

namespace {

constexpr std::size_t BLOCK = 8;
constexpr int64_t LIFE_UNIT = 300;  // seconds of one step of a ticket's lifetime

// What a call deciphers and derives; wiped whatever the outcome.
struct working {
    des_key_schedule ks;
    KTEXT_ST plain;
    ap_ticket_fields ticket;
    ap_authent_fields authent;
    ~working()
    {
        krb_wipe(ks, sizeof ks);
        krb_wipe_ktext(&plain);
        krb_wipe(&ticket, sizeof ticket);
        krb_wipe(&authent, sizeof authent);
    }
};

// A time's distance from the clock, read so that it does not wrap when the
// seconds pass 2^31: both are on the same 32-bit circle.
int64_t seconds_after(uint32_t t, uint32_t now) { return static_cast<int32_t>(t - now); }

// Deciphers the n bytes at p with the key into w->plain: false when they are
// no whole number of blocks or the key is refused by the schedule.
bool open_sealed(const unsigned char *p, std::size_t n, const des_cblock key, working *w)
{
    if (n == 0 || n % BLOCK != 0 || n > sizeof w->plain.dat)
        return false;
    if (des_key_sched(key, w->ks) != 0)
        return false;
    des_pcbc_encrypt(p, w->plain.dat, static_cast<int32_t>(n), w->ks, key, 0);
    krb_wipe(w->ks, sizeof w->ks);
    w->plain.length = static_cast<int16_t>(n);
    return true;
}

// The checks in their order; *req_out is left pointing into authent.
int check(const KTEXT_ST *authent, const service_key *key, in_addr from, working *w, ap_request_fields *req_out,
          uint32_t *now)
{
    std::size_t n =
        authent->length >= 0 && authent->length <= MAX_KTXT_LEN ? static_cast<std::size_t>(authent->length) : 0;
    ap_request_fields &req = *req_out;
    int status = ap_parse_request(authent->dat, n, &req);
    if (status != KSUCCESS)
        return status;
    if (req.kvno != key->kvno)
        return KDC_S_MKEY_VER;

    if (!open_sealed(req.ticket, req.ticket_len, key->key, w) ||
        ap_parse_ticket(w->plain.dat, static_cast<std::size_t>(w->plain.length), &w->ticket) != KSUCCESS)
        return RD_AP_UNDEC;
    krb_wipe_ktext(&w->plain);
    // Only a KDC that shares this key could make such a ticket; refuse it all the same.
    if (std::strcmp(w->ticket.service, key->name) != 0 || std::strcmp(w->ticket.sinstance, key->instance) != 0 ||
        std::strcmp(req.realm, key->realm) != 0)
        return RD_AP_NOT_US;

    if (!open_sealed(req.authent, req.authent_len, w->ticket.session, w) ||
        ap_parse_authent(w->plain.dat, static_cast<std::size_t>(w->plain.length), req.little, &w->authent) != KSUCCESS)
        return RD_AP_UNDEC;
    krb_wipe_ktext(&w->plain);
    if (std::strcmp(w->authent.pname, w->ticket.pname) != 0 || std::strcmp(w->authent.pinst, w->ticket.pinst) != 0 ||
        std::strcmp(w->authent.prealm, w->ticket.prealm) != 0)
        return RD_AP_INCON;

    timeval tv{};
    gettimeofday(&tv, nullptr);
    *now = tv.tv_sec;
    int64_t skew = seconds_after(w->authent.time, *now);
    if (skew > K4_CLOCK_SKEW || skew < -K4_CLOCK_SKEW)
        return RD_AP_TIME;
    static constexpr unsigned char any[4] = {0, 0, 0, 0};
    if (std::memcmp(w->ticket.address, any, 4) != 0 && std::memcmp(w->ticket.address, &from.s_addr, 4) != 0)
        return RD_AP_BADD;
    int64_t issued = seconds_after(w->ticket.issue, *now);
    if (issued + LIFE_UNIT * w->ticket.life < 0)
        return RD_AP_EXP;
    if (issued > K4_CLOCK_SKEW)
        return RD_AP_NYV;
    return KSUCCESS;
}

}  // namespace

/* see server.h */
int krb_rd_req(const KTEXT_ST *authent, const service_key *key, in_addr from, AUTH_DAT *ad)
{
    working w{};
    ap_request_fields req{};
    uint32_t now = 0;
    int status = check(authent, key, from, &w, &req, &now);
    if (status != KSUCCESS)
        return status;

    replay_entry seen{};
    std::memcpy(seen.pname, w.authent.pname, sizeof seen.pname);
    std::memcpy(seen.pinst, w.authent.pinst, sizeof seen.pinst);
    std::memcpy(seen.prealm, w.authent.prealm, sizeof seen.prealm);
    seen.time_sec = w.authent.time;
    seen.time_usec = w.authent.usec;
    replay_digest(seen.pname, seen.pinst, seen.prealm, req.authent, req.authent_len, seen.digest);
    status = replay_check(&seen, now);
    if (status != KSUCCESS)
        return status;

    std::memcpy(ad->pname, w.ticket.pname, sizeof ad->pname);
    std::memcpy(ad->pinst, w.ticket.pinst, sizeof ad->pinst);
    std::memcpy(ad->prealm, w.ticket.prealm, sizeof ad->prealm);
    std::memcpy(&ad->address.s_addr, w.ticket.address, 4);
    std::memcpy(ad->session, w.ticket.session, sizeof ad->session);
    ad->checksum = w.authent.checksum;
    ad->time_sec = w.authent.time;
    ad->time_usec = w.authent.usec;
    ad->issue_date = w.ticket.issue;
    ad->life = w.ticket.life;
    return KSUCCESS;
}

}  // namespace k4

// The Kerberos version 4 client library: the records that carry tickets,
// credentials and decoded messages, the protocol constants, the program-wide
// switches, and every public operation with its contract.
//
// Every operation returns an int status, 0 for success, and passes a status
// from a routine it called up unchanged. The library prints no error text of
// its own; traces appear only while krb_debug (or krb_ap_req_debug) is set.
// The manual: k4(3k4) says what holds for the whole library and names the
// page of each family of calls (man krb_mk_req, man krb_rd_req).
#ifndef K4_KERBEROS_KRB_H
#define K4_KERBEROS_KRB_H

#include <cstdint>

#include "des/des.h"
#include "platform/platform.h"

namespace k4 {

// ---------------------------------------------------------------- records

constexpr int MAX_KTXT_LEN = 1250;
constexpr int ANAME_SZ = 40;  // every principal name, instance and realm buffer
constexpr int INST_SZ = 40;
constexpr int REALM_SZ = 40;

// A length-counted byte buffer for tickets, requests, authenticators and KDC
// packets. KTEXT never owns the record it points to.
struct ktext {
    int16_t length;  // bytes of dat in use
    unsigned char dat[MAX_KTXT_LEN];
    uint32_t mbz;  // kept zero; nothing reads it
};
using KTEXT_ST = ktext;
using KTEXT = ktext *;

// One ticket with everything needed to use it.
struct credentials {
    char service[ANAME_SZ];
    char instance[INST_SZ];
    char realm[REALM_SZ];
    des_cblock session;
    int16_t lifetime;
    int16_t kvno;
    KTEXT_ST ticket_st;
    int32_t issue_date;
    char pname[ANAME_SZ];
    char pinst[INST_SZ];
};
using CREDENTIALS = credentials;

// A decoded private message; app_data points into the caller's buffer.
struct msg_dat {
    unsigned char *app_data;
    uint32_t app_length;
    uint32_t hash;  // not set by this library
    int16_t swap;   // not set by this library
    int32_t time_sec;
    uint8_t time_5ms;
};
using MSG_DAT = msg_dat;

// -------------------------------------------------------------- constants

constexpr int K4_PROTOCOL_VERSION = 4;
constexpr int K4_CLOCK_SKEW = 300;

// Message types with the byte-order bit clear: the protocol's message number
// shifted left by one.
constexpr int K4_MSG_AS_REQUEST = 2;  // initial ticket request, to the KDC
constexpr int K4_MSG_KDC_REPLY = 4;
constexpr int K4_MSG_AP_REQUEST = 6;
constexpr int K4_MSG_ERROR_REPLY = 10;
constexpr int K4_MSG_PRIVATE = 12;

// Option bits of krb_sendauth.
constexpr int32_t K4_OPT_REQUEST_GIVEN = 0x1;
constexpr int32_t K4_OPT_MUTUAL = 0x2;
constexpr int32_t K4_OPT_INSTANCE_AS_GIVEN = 0x4;
constexpr int32_t K4_OPT_BARE_TICKET = 0x8;

// Status codes (texts in krb_err_txt): those the library returns itself,
// and those a KDC or server sends or logs.
constexpr int KSUCCESS = 0;
constexpr int KDC_PKT_VER = 4;     // unknown version, type or layout
constexpr int KDC_S_MKEY_VER = 6;  // service key version mismatch
constexpr int KDC_PR_UNKNOWN = 8;  // principal unknown
constexpr int RD_AP_UNDEC = 31;    // ticket or authenticator does not open
constexpr int RD_AP_EXP = 32;      // ticket expired
constexpr int RD_AP_NOT_US = 35;   // ticket for another server
constexpr int RD_AP_INCON = 36;    // authenticator names differ from the ticket's
constexpr int RD_AP_TIME = 37;
constexpr int RD_AP_BADD = 38;  // ticket for another address
constexpr int RD_AP_VERSION = 39;
constexpr int RD_AP_MSG_TYPE = 40;
constexpr int RD_AP_MODIFIED = 41;
constexpr int GC_TKFIL = 21;
constexpr int GC_NOTKT = 22;
constexpr int SKDC_RETRY = 56;
constexpr int SKDC_CANT = 57;
constexpr int INTK_PROT = 63;
constexpr int INTK_ERR = 70;
constexpr int AD_NOTGT = 71;
constexpr int NO_TKT_FIL = 76;
constexpr int TKT_FIL_ACC = 77;
constexpr int TKT_FIL_LCK = 78;
constexpr int TKT_FIL_FMT = 79;
constexpr int TKT_FIL_INI = 80;
constexpr int KFAILURE = 255;

// ------------------------------------------------- program-wide variables

extern int krbONE;            // 1: its first byte is the host's byte-order flag
extern int krb_debug;         // traces of the ticket store, KDC exchange, messages
extern int krb_ap_req_debug;  // traces of krb_mk_req
extern int private_msg_ver;   // version byte of the last accepted private message

// The host's byte-order flag: 1 when the least significant byte comes first.
inline int host_byte_order() { return *reinterpret_cast<const signed char *>(&krbONE); }

// The byte swaps of a value read in this host's order from a message of the
// other order. Readers open the bounded reader in the message's own order
// instead; only pkt_clen, whose contract follows swap_bytes, swaps by hand.
constexpr uint32_t swap_u32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
constexpr uint16_t swap_u16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// ------------------------------------------------------------ error texts

// Exactly 256 texts, indexed by the code; none is null.
extern const char *const krb_err_txt[256];
// The text of any status: krb_err_txt[code] for 0..255, otherwise
// "Unknown error N" (in a static buffer overwritten by the next such call).
const char *krb_err_text(int code);

// ------------------------------------------------------------------ clock

struct timezone {
    int16_t tz_minuteswest;
    int16_t tz_dsttime;
};
// Seconds and microseconds from one reading of the platform clock; either
// argument may be null. Always 0.
int gettimeofday(timeval *tv, timezone *tz);

// ------------------------------------------- credential lookup and storage

[[nodiscard]] int krb_get_tf_fullname(const char *ticket_file, char *name, char *instance, char *realm);
[[nodiscard]] int krb_get_tf_realm(const char *ticket_file, char *realm);
[[nodiscard]] int krb_get_cred(const char *service, const char *instance, const char *realm, CREDENTIALS *c);
[[nodiscard]] int save_credentials(const char *service, const char *instance, const char *realm,
                                   const des_cblock session, int lifetime, int kvno, KTEXT ticket, int32_t issue_date);
// save_credentials for a ticket got with the ticket-granting ticket `tgt`,
// as krb_get_cred found it (pname and pinst included; its session key is
// not looked at and may be wiped already). The area is let go
// of while the KDC is asked, and may hold another login by the time the
// answer comes: the ticket is saved only when, under the writer lock, the
// area still holds tgt's principal and, as its first record of tgt's
// names, tgt itself. 71 otherwise (a line on standard error under
// krb_debug), 79 for an area damaged meanwhile, the area unchanged on
// both; else as save_credentials.
[[nodiscard]] int save_credentials_for(const CREDENTIALS *tgt, const char *service, const char *instance,
                                       const char *realm, const des_cblock session, int lifetime, int kvno,
                                       KTEXT ticket, int32_t issue_date);

// --------------------------------------------- realm, KDC host, instance

// The configuration file: KRB_CONF when set and not empty, else /etc/krb.conf.
// Built-in defaults when it cannot be opened: realm LOCAL.REALM, KDC kerberos.
[[nodiscard]] int krb_get_lrealm(char *r, int n);
// h holds at least MAX_HSTNM bytes; a longer host word is cut to fit.
constexpr int MAX_HSTNM = 100;
[[nodiscard]] int krb_get_krbhst(char *h, const char *r, int n);
char *krb_get_phost(char *alias);

// ------------------------------------------------------------ KDC exchange

extern int16_t krb_udp_port;  // network byte order; looked up once per run
[[nodiscard]] int send_to_kdc(KTEXT pkt, KTEXT rpkt, const char *realm);

// ------------------------------------------------- authentication messages

// The application request for the service into authent, fetching a missing
// ticket from the KDC first. 255 for a ticket longer than 255 bytes or a
// session key the schedule refuses; on failure authent's length is unchanged.
[[nodiscard]] int krb_mk_req(KTEXT authent, const char *service, const char *instance, const char *realm,
                             int32_t checksum);
// Sets the lifetime asked for from the KDC (96 at start); returns the old one.
int krb_set_lifetime(int newval);

extern timeval tt_local;      // the clock read after deciphering a KDC reply
extern int32_t rep_err_code;  // the code of the last KDC error reply
extern int swap_bytes;        // the last KDC reply's byte order differs from the host's
// Obtains and saves a ticket for the service. 63 for a reply whose lengths
// run past the datagram (rpkt's length) or cip_st; 70 for a deciphered part
// that does not parse within its bytes; 255 for a refused session key.
// Keys, schedules and the deciphered part are wiped on every return.
[[nodiscard]] int get_ad_tkt(const char *service, const char *sinstance, const char *realm, int lifetime);
// The enciphered part's length (swapped per swap_bytes) and start in a KDC
// reply; -1 and null when the field lies past the reply's length.
int pkt_clen(KTEXT pkt);
unsigned char *pkt_cipher(KTEXT packet);

// Deciphers a private message in place and checks it: 0, 37, 39, 40 or 41.
// m_data->app_data points into `in`.
[[nodiscard]] int32_t krb_rd_priv(unsigned char *in, uint32_t in_length, const des_key_schedule schedule,
                                  const des_cblock key, const sockaddr_in *sender, const sockaddr_in *receiver,
                                  MSG_DAT *m_data);

// Sends the request in its framing over fd and, with K4_OPT_MUTUAL, checks
// the server's answer. 255 for an instance of 40 characters or more, a
// request longer than 492 bytes (nothing written), a refused session key or
// a wrong answer; a failed write's negative result; errno (or 255) when the
// answer does not arrive whole.
[[nodiscard]] int krb_sendauth(int32_t options, int fd, KTEXT ticket, const char *service, const char *inst,
                               const char *realm, uint32_t checksum, MSG_DAT *msg_data, CREDENTIALS *cred,
                               des_key_schedule schedule, const sockaddr_in *laddr, const sockaddr_in *faddr,
                               const char *version);
// The service name's length (4 bytes, network order) and its characters: 0,
// or the failing write's result.
int krb_sendsvc(int fd, const char *service);
// Exactly len bytes, or fewer when the peer closes first, or the negative
// result of a failed read / write.
int krb_net_read(int fd, char *buf, int len);
int krb_net_write(int fd, const char *buf, int len);

}  // namespace k4

#endif

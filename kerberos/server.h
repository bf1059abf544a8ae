// The server's half of the library: what a program that accepts quendel
// clients (or the clients of any service built the same way) calls. It reads
// its service key from a key file, checks a client's application request
// with it, answers with the mutual proof (a private message) and reads the
// client's framing over a connected stream socket.
//
// As in the client's half, every operation returns an int status from the
// table of krb_err_txt, 0 for success; the caller owns every record passed
// in and wipes the keys it was handed (the session key in an AUTH_DAT, a
// schedule, a service_key) once they have served. Nothing is printed.
#ifndef K4_KERBEROS_SERVER_H
#define K4_KERBEROS_SERVER_H

#include <cstdint>

#include "kerberos/krb.h"

namespace k4 {

// Status codes of the request checks that only a server returns (the other
// checks use RD_AP_* of krb.h).
constexpr int RD_AP_NYV = 33;     // ticket issued too far in the future
constexpr int RD_AP_REPEAT = 34;  // the same authenticator seen before

// ------------------------------------------------------------ service key

// A service's key and whose it is.
struct service_key {
    char name[ANAME_SZ];
    char instance[INST_SZ];
    char realm[REALM_SZ];
    int kvno;  // 0 to 255
    des_cblock key;
};

// The key of service.instance@realm from a key file: one principal a line,
// "NAME INSTANCE REALM KVNO HEXKEY" (words apart by blanks or tabs, "-" for
// an empty instance, 16 hex digits of key, "#" starting a comment, blank
// lines ignored). kvno 0 takes the entry whatever its version; another value
// must equal it. 0 with *out filled; 8 when the file lists no such
// principal; 6 when it lists it with another key version; 255 when the file
// cannot be read, is no regular file or is over 1 MiB, or a line is not such
// an entry (*bad_line, when not null, then receives that line's number,
// else 0). Every byte read is wiped; *out is left as it was on a refusal.
[[nodiscard]] int read_service_key(const char *service, const char *instance, const char *realm, int kvno,
                                   const char *file, service_key *out, int *bad_line);

// --------------------------------------------------- the request's reader

// What an accepted request proves: who the client is and what it holds.
struct auth_dat {
    char pname[ANAME_SZ];  // the client's name, instance and realm
    char pinst[INST_SZ];
    char prealm[REALM_SZ];
    in_addr address;      // the ticket's address, network order; 0.0.0.0 for any
    des_cblock session;   // the session key: the caller wipes it
    uint32_t checksum;    // the client's checksum argument
    uint32_t time_sec;    // the authenticator's time, seconds
    uint8_t time_usec;    // its sub-second byte
    uint32_t issue_date;  // the ticket's issue time
    int life;             // the ticket's lifetime, 5-minute units (0 to 255)
};
using AUTH_DAT = auth_dat;

// Checks the application request in authent (its length bytes of dat, every
// one of them) that came from the address `from`, with the service's key and
// the local clock, and fills *ad only when every check passes. In order:
// 39 version not 4 (or fewer than 2 bytes: 31); 40 type not the application
// request; 31 a request cut short or with bytes after its authenticator; 6
// key version not the key's; 31 a ticket that does not decipher into its
// fields; 35 ticket or request realm for another service; 31 an
// authenticator that does not decipher into its fields; 36 authenticator
// names not the ticket's; 37 authenticator time more than 300 seconds from
// the clock; 38 ticket address neither 0.0.0.0 nor `from`; 32 ticket
// expired; 33 ticket issued more than 300 seconds ahead; 34 the same
// authenticator (client, time, sub-second byte) accepted before within the
// skew window. The service key's schedule and every deciphered byte are
// wiped before return.
[[nodiscard]] int krb_rd_req(const KTEXT_ST *authent, const service_key *key, in_addr from, AUTH_DAT *ad);

// ----------------------------------------------------------- replay cache

// The authenticator a replay cache compares: the client and its time.
struct replay_entry {
    char pname[ANAME_SZ];
    char pinst[INST_SZ];
    char prealm[REALM_SZ];
    uint32_t time_sec;
    uint8_t time_usec;
};

// A replay cache of the caller's, consulted once for each request that has
// passed every other check, with the server's clock in seconds: it returns 0
// when the entry was not seen within the last 300 seconds (and remembers it
// from then on), RD_AP_REPEAT when it was, or any other status to refuse the
// request with. `arg` is what krb_set_replay_cache was given.
using krb_replay_check = int (*)(const replay_entry *entry, uint32_t now, void *arg);

// Puts `check` in place of the built-in cache, which keeps the last 1024
// accepted authenticators of this process in memory (the oldest goes first
// when it is full, and none older than 300 seconds is kept). A program whose
// connections are served by several processes, each seeing only its own
// requests, passes a check that consults a store they share. A null check
// puts the built-in cache back, empty.
void krb_set_replay_cache(krb_replay_check check, void *arg);

// -------------------------------------------------------- private message

// The private message carrying length bytes at `in` from `sender` to
// `receiver` (the direction rule of krb_rd_priv applied to this side's own
// time), sealed in the key and its schedule, in this host's byte order, into
// out. 0, or 255 when it does not fit in out (out's length then 0).
[[nodiscard]] int krb_mk_priv(const unsigned char *in, KTEXT out, uint32_t length, const des_key_schedule schedule,
                              const des_cblock key, const sockaddr_in *sender, const sockaddr_in *receiver);

// ------------------------------------------- the connection set-up, served

constexpr int K4_VERSION_LEN = 8;  // the application's version in the framing

// Reads a client's "AUTHV0.1" framing from the connected stream socket fd
// into ticket (the request) and version (K4_VERSION_LEN + 1 bytes: the 8
// bytes sent and a zero byte), checks the request with krb_rd_req (faddr the
// client's end) and, with K4_OPT_MUTUAL in options, answers with the proof:
// the 4-byte length, most significant first, and a private message from
// laddr to faddr carrying the checksum plus one, sealed in the session key,
// whose schedule is left in `schedule`. Other option bits are ignored. 0
// with *kdata filled; the code of krb_rd_req (nothing is sent then); 255
// for another tag, a request length outside 1 to 1250, or a framing that
// does not arrive whole (errno then as the failed read left it, 0 when the
// client closed); a failed write's negative result. Reads block: a caller
// that must not wait for ever sets a time-out on the socket first.
[[nodiscard]] int krb_recvauth(int32_t options, int fd, KTEXT ticket, const service_key *key, const sockaddr_in *faddr,
                               const sockaddr_in *laddr, AUTH_DAT *kdata, des_key_schedule schedule, char *version);

}  // namespace k4

#endif

// The server's half of the library: what a program that accepts quendel
// clients (or the clients of any service built the same way) calls. It reads
// its service key from a key file, checks a client's application request
// with it, answers with the mutual proof (a private message) and reads the
// client's framing over a connected stream socket.
//
// As in the client's half, every operation returns an int status from the
// table of krb_err_txt (or one of the replay caches' two just above it), 0
// for success; the caller owns every record passed
// in and wipes the keys it was handed (the session key in an AUTH_DAT, a
// schedule, a service_key) once they have served. Nothing is printed.
#ifndef K4_KERBEROS_SERVER_H
#define K4_KERBEROS_SERVER_H

#include <cstddef>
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
// must equal it; the first entry that fits is taken. 0 with *out filled; 8
// when the file lists no such principal; 6 when it lists it with another key
// version; 255 when the file cannot be read, is no regular file or is over
// 1 MiB, is not safe to take a key from (see key_file_check), a line is not
// such an entry, or the key taken is no usable DES key (*bad_line, when not
// null, then receives the line's number, else 0). Every byte read is wiped;
// *out is left as it was on a refusal.
[[nodiscard]] int read_service_key(const char *service, const char *instance, const char *realm, int kvno,
                                   const char *file, service_key *out, int *bad_line);

// Why a key file was refused, for the caller's message. Whoever can write
// the file chooses the service's key, and whoever can read it can forge a
// ticket for any client, so the file is judged on the descriptor that is
// read (never by a second look at its path):
constexpr int K4_KEY_FILE_OK = 0;            // taken (or refused for its content: no such principal, kvno)
constexpr int K4_KEY_FILE_CANNOT_OPEN = 1;   // errno says why
constexpr int K4_KEY_FILE_FIFO = 2;          // opened without waiting for a writer, then refused
constexpr int K4_KEY_FILE_DIRECTORY = 3;     //
constexpr int K4_KEY_FILE_DEVICE = 4;        // a character or block device
constexpr int K4_KEY_FILE_NOT_REGULAR = 5;   // a socket or another kind of file
constexpr int K4_KEY_FILE_TOO_LARGE = 6;     // over 1 MiB
constexpr int K4_KEY_FILE_READ_FAILED = 7;   // errno says why
constexpr int K4_KEY_FILE_OTHER_OWNER = 8;   // owned by neither this process's user nor root
constexpr int K4_KEY_FILE_WRITABLE = 9;      // its group or others may write it
constexpr int K4_KEY_FILE_READABLE = 10;     // others may read it
constexpr int K4_KEY_FILE_BAD_LINE = 11;     // a line that is no entry
constexpr int K4_KEY_FILE_EVEN_PARITY = 12;  // the key has a byte of even parity
constexpr int K4_KEY_FILE_WEAK_KEY = 13;     // the key is a weak or semi-weak DES key

// What read_service_key_checked found out about the file.
struct key_file_check {
    int fault;            // one of K4_KEY_FILE_*
    int line;             // the line at fault (BAD_LINE, EVEN_PARITY, WEAK_KEY), else 0
    bool group_readable;  // a file taken that its group may read: worth a warning
    uint32_t owner;       // the file's owner and permission bits (07777), once it opened
    uint32_t mode;
    uint32_t user;  // the user this process acts as
};

// read_service_key, with *check (never null) saying which check refused the
// file, or K4_KEY_FILE_OK. The same statuses: 255 for every fault. On a host
// whose files have no POSIX owner and permission bits, those are not judged.
[[nodiscard]] int read_service_key_checked(const char *service, const char *instance, const char *realm, int kvno,
                                           const char *file, service_key *out, key_file_check *check);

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
// authenticator (its client and sealed bytes) accepted before, or the
// replay cache's own refusal (below). The service key's schedule and every deciphered byte are
// wiped before return.
[[nodiscard]] int krb_rd_req(const KTEXT_ST *authent, const service_key *key, in_addr from, AUTH_DAT *ad);

// ----------------------------------------------------------- replay cache

// Two authenticators are the same only when their client and their sealed
// bytes, as received, are: what the bytes can tell apart, the cache can too.
// One client's requests with one session key and checksum differ only in
// the authenticator's second and sub-second byte (the low byte of the
// clock's microseconds), so such a client can make at most 256 requests in
// one second that a server can tell from replays, and a request that meets
// an earlier one of the same second on the same byte is refused as one: at
// r requests a second at random instants, about
// (r - 1) / 512 of them (2 % at 10 a second). A client that needs more
// varies its checksum.
constexpr std::size_t K4_REPLAY_DIGEST_LEN = 32;

// The authenticator a replay cache compares.
struct replay_entry {
    char pname[ANAME_SZ];  // the client
    char pinst[INST_SZ];
    char prealm[REALM_SZ];
    uint32_t time_sec;  // the authenticator's time, for a cache's expiry
    uint8_t time_usec;  // its sub-second byte
    // SHA-256 over the client's name, instance and realm and the sealed
    // authenticator exactly as received, each preceded by its length in 4
    // bytes, most significant first, so that no field can run into the next.
    // The key a cache compares: equal digests, the same authenticator.
    unsigned char digest[K4_REPLAY_DIGEST_LEN];
};

// The replay caches' own refusals. Every code from 0 to 255 has its fixed
// text in krb_err_txt, which a client prints and which cannot change, so
// these two lie just above the table; krb_server_err_text gives their texts
// (and those of the table for the others). A server that logs a refusal
// logs it with krb_server_err_text.
constexpr int K4_REPLAY_FULL = 256;         // the cache is full of live entries: refused
constexpr int K4_REPLAY_UNAVAILABLE = 257;  // a shared cache could not be consulted: refused

// The text of any status a server's half returns: "Replay cache full",
// "Replay cache unavailable", or krb_err_text's.
const char *krb_server_err_text(int code);

// A replay cache of the caller's, consulted once for each request that has
// passed every other check, with the server's clock in seconds: it returns 0
// when the entry's digest was not seen before (and remembers it from then on
// until the entry's time is more than 300 seconds behind the clock),
// RD_AP_REPEAT when it was, or any other status (K4_REPLAY_FULL,
// K4_REPLAY_UNAVAILABLE) to refuse the request with: a cache that cannot
// remember an entry refuses it. `arg` is what krb_set_replay_cache was given.
using krb_replay_check = int (*)(const replay_entry *entry, uint32_t now, void *arg);

// Puts `check` in place of the built-in cache; a null check puts the
// built-in cache back, empty. The built-in cache holds, in this process's
// memory, the digest and time of every authenticator accepted, each until
// its time is more than 300 seconds behind the clock (one stamped ahead of
// the clock stays at least until then, so a clock stepped back cannot bring
// it back); looking up and remembering cost the same however many it holds.
// It forgets everything when the process ends: a server that must refuse
// after a restart what it accepted before, or whose connections several
// processes serve, uses the file cache below (or a check of its own on a
// store its processes share).
void krb_set_replay_cache(krb_replay_check check, void *arg);

// The built-in cache's default bound: entries for 2^20 authenticators, a
// sustained 3,400 requests a second over the 300 seconds each is kept.
constexpr std::size_t K4_REPLAY_DEFAULT_LIMIT = std::size_t{1} << 20;

// Bounds the built-in cache to `entries` authenticators (1 to 2^28, or to
// 2^24 where std::size_t has 32 bits): it grows with use up to 2 x entries
// slots, rounded up to a power of two, of 40 bytes each (80 MiB at the
// default), and a request whose authenticator finds no free slot among the
// 32 its digest may use is refused with K4_REPLAY_FULL (in trials of random
// digests the first such refusal came only once more than 80 % of the slots
// were live, where `entries` live ones fill at most half); no live entry is
// ever dropped to make room.
// Empties the built-in cache, so a server calls it once before it serves.
// 0, or KFAILURE for a bound outside that range (the bound is then as it was).
[[nodiscard]] int krb_set_replay_cache_limit(std::size_t entries);

// The one-host shared cache: the same entries, kept in a file of the
// server's own that every process serving the key maps and locks, so a
// request accepted by one of them is refused by every other, and by all of
// them after a restart (the file persists). A process that forks after
// opening it (a server that opens the cache and then forks a worker for each
// connection) shares it with its children, each of which may use it and
// close it. A worker killed at any instant leaves no lock held (the lock is
// the system's record lock, which goes with its holder) and no torn entry
// (a slot's mark of use is written after its digest and time, and a slot
// being reused is one whose entry no longer counts).
struct replay_file;

// Opens the cache at `path`, creating it (mode 0600) for max_entries
// authenticators (1 to 2^28, 2^24 where std::size_t has 32 bits; 2 x
// max_entries slots rounded up to a power of two, 40 bytes each, after a
// 64-byte header) when it does not exist; an
// existing one keeps the size it was made with. 0 with *out set, or
// KFAILURE with *out null and errno saying why: ELOOP the path is a symbolic
// link; EPERM the file is another user's, or group or others may write it
// (judged on the opened file); EINVAL it is no regular file, or not such a
// cache, or max_entries is outside that range; else the failed call's. A
// newly made file knows nothing of what was accepted before it: for the
// first 300 seconds it refuses (RD_AP_REPEAT) every authenticator stamped
// before it was made, so that a file removed while no server ran lets no
// earlier request through either. Do not remove the file while a server
// uses it: a server started then makes a new one, which the running ones
// do not see.
[[nodiscard]] int krb_replay_file_open(const char *path, std::size_t max_entries, replay_file **out);

// The krb_replay_check of the file cache, `file` the replay_file: pass both
// to krb_set_replay_cache. Takes the file's lock for the lookup and the
// insertion (waiting for another process that holds it), and answers as the
// built-in cache does: 0, RD_AP_REPEAT, K4_REPLAY_FULL, or
// K4_REPLAY_UNAVAILABLE when the lock cannot be taken.
[[nodiscard]] int krb_replay_file_check(const replay_entry *entry, uint32_t now, void *file);

// Unmaps and closes the file (a null file is ignored). Closing releases this
// process's lock on it, so a process closes the cache only when no check of
// it is under way.
void krb_replay_file_close(replay_file *file);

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

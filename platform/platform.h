// The platform layer's sockets and name service: the BSD-style socket
// library as the rest of the system and the programs built on the installed
// library see it. Only the files of this folder include operating-system
// headers; client/, kerberos/ and des/ reach the host through this header,
// platform/clock.h (the time-of-day service), platform/area.h (the ticket
// area's segment) and platform/shared_file.h (the shared replay cache's
// file), the last three being the library's own.
//
// Owns: the static host and service records that the lookups return.
#ifndef K4_PLATFORM_PLATFORM_H
#define K4_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace k4 {

// ---------------------------------------------------------------- records
// The records keep the BSD names, inside this namespace. A program that
// says `using namespace k4;` beside the host's own headers (<sys/time.h>,
// <netinet/in.h>) meets two of each: it names them k4::timeval or ::timeval,
// while the calls themselves stay usable unqualified.

// Prefixed, not the BSD names: those are macros of the host's socket
// headers, and this header may come after them.
constexpr int K4_AF_INET = 2;
constexpr int K4_SOCK_STREAM = 1;
constexpr int K4_SOCK_DGRAM = 2;

struct in_addr {
    uint32_t s_addr;  // network byte order: the bytes as they go on the wire
};

// 16 bytes, as every call passes 16 as its length.
struct sockaddr_in {
    int16_t sin_family;  // 2 = Internet
    uint16_t sin_port;   // network byte order
    in_addr sin_addr;    // network byte order
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in is 16 bytes");

struct hostent {
    char *h_name;        // official name
    char **h_aliases;    // null-terminated list
    int h_addrtype;      // 2
    int h_length;        // 4
    char **h_addr_list;  // null-terminated list of h_length-byte addresses
};

struct servent {
    char *s_name;
    char **s_aliases;
    int s_port;  // network byte order in its low 16 bits, as on BSD
    char *s_proto;
};

// A read set of 128 bits, as the socket library of the home platform has.
struct fd_set {
    uint32_t fds_bits[4];
};
void fd_zero(fd_set *set);
void fd_set_bit(int fd, fd_set *set);
int fd_isset(int fd, const fd_set *set);

// One clock reading: seconds since 1970-01-01 UTC and microseconds,
// also the time-out record of select.
struct timeval {
    uint32_t tv_sec;
    uint32_t tv_usec;
};

// ---------------------------------------------------------------- sockets
// Each is the host's call on the records above. EINTR is retried; any other
// failure is returned as the BSD call returns it, with errno set. No write
// ever ends the process with SIGPIPE.

int socket(int family, int type, int protocol);
int connect(int fd, const sockaddr_in *addr, int len);
int getsockname(int fd, sockaddr_in *addr, int *len);
int sendto(int fd, const void *buf, int len, int flags, const sockaddr_in *to, int tolen);
int recvfrom(int fd, void *buf, int len, int flags, sockaddr_in *from, int *fromlen);
// Waits for the read set only; the other sets are not supported and must be
// null. On return the read set holds the ready descriptors (all clear after a
// time-out); the time-out record is left unchanged.
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const timeval *timeout);
int soread(int fd, void *buf, int len);
int sowrite(int fd, const void *buf, int len);
int soclose(int fd);
// "label: text\n" on standard error, text being the host's text for errno.
void soperror(const char *label);

// ------------------------------------------------------------ name service
// Host lookup: a dotted quad resolves to itself; with KRB_HOSTS set, that
// hosts(5) file is the only other source (ASCII case ignored, first match);
// otherwise the host's resolver, IPv4 only. The record is static and valid
// until the next lookup; its h_name may be changed in place by the caller.
hostent *gethostbyname(const char *name);
// Service lookup: with KRB_SERVICES set, that services(5) file is the only
// source (name or alias and protocol equal, case counts); otherwise the
// system's services database. s_port is in network byte order.
servent *getservbyname(const char *name, const char *proto);
// Dotted text of an address, in a static buffer overwritten by the next call.
char *inet_ntoa(in_addr addr);

// The names in parentheses: an optimising build of the host's headers makes
// them function-like macros, which would otherwise rename these declarations.
uint32_t(htonl)(uint32_t v);
uint32_t(ntohl)(uint32_t v);
uint16_t(htons)(uint16_t v);
uint16_t(ntohs)(uint16_t v);

}  // namespace k4

#endif

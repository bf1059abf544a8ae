// The socket half of the BSD-style interface on Windows: Winsock, started
// once, behind the same calls and records as on POSIX. Winsock's sockets
// are handles, not small numbers, so this file hands out descriptors of its
// own (the lowest free from 3 up, as a POSIX host numbers them after the
// standard streams) that a 128-bit read set can hold. A failure sets errno
// to the C library's number for it and keeps Winsock's own code, whose text
// the host words for soperror. Owns the descriptor table and that code. The
// read set, inet_ntoa, the byte-order helpers and the datagram stand-in are
// in net.cpp; host and service lookups in names.cpp.
#include "platform/net_host.h"
#include "platform/winsock_start.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Winsock's s_addr is a macro for its own record's union member; the
// platform's in_addr has a real member of that name.
#undef s_addr

namespace k4 {

// ------------------------------------------------------------- start-up

/* see winsock_start.h */
bool winsock_started()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// ------------------------------------------------------------ the errors

// The last failure's Winsock code, so that soperror can word it as the host
// does; errno_for_it is what errno was set to for it.
static int last_wsa_error = 0;
static int errno_for_it = 0;

static int errno_of(int wsa)
{
    switch (wsa) {
    case WSAEINTR:
        return EINTR;
    case WSAEBADF:
    case WSAENOTSOCK:
        return EBADF;
    case WSAEACCES:
        return EACCES;
    case WSAEFAULT:
        return EFAULT;
    case WSAEINVAL:
        return EINVAL;
    case WSAEMFILE:
        return EMFILE;
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAEAFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAENOTCONN:
        return ENOTCONN;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    default:
        return EIO;
    }
}

// Records Winsock's code of the call that just failed; returns -1.
static int failed()
{
    last_wsa_error = WSAGetLastError();
    errno_for_it = errno_of(last_wsa_error);
    errno = errno_for_it;
    return -1;
}

// A failure found here, not by Winsock: errno alone.
static int refused(int e)
{
    errno = e;
    return -1;
}

// ------------------------------------------------------- the descriptors

static constexpr int FIRST_FD = 3;
static std::array<SOCKET, FD_BITS> sockets = [] {
    std::array<SOCKET, FD_BITS> all{};
    all.fill(INVALID_SOCKET);
    return all;
}();

static SOCKET socket_of(int fd)
{
    return fd >= 0 && fd < FD_BITS ? sockets[static_cast<std::size_t>(fd)] : INVALID_SOCKET;
}

// The lowest free descriptor for s, or -1 (s closed) when all are taken.
static int number(SOCKET s)
{
    for (int fd = FIRST_FD; fd < FD_BITS; ++fd) {
        if (sockets[static_cast<std::size_t>(fd)] == INVALID_SOCKET) {
            sockets[static_cast<std::size_t>(fd)] = s;
            return fd;
        }
    }
    ::closesocket(s);
    return refused(EMFILE);
}

// ---------------------------------------------------------------- sockets

int socket(int family, int type, int protocol)
{
    if (family != K4_AF_INET || (type != K4_SOCK_STREAM && type != K4_SOCK_DGRAM))
        return refused(EAFNOSUPPORT);
    if (int fd; stand_in_socket(type, &fd))
        return fd;
    if (!winsock_started())
        return failed();
    int host_type = type == K4_SOCK_STREAM ? SOCK_STREAM : SOCK_DGRAM;
    // Not inherited by programs started later, like SOCK_CLOEXEC on POSIX.
    SOCKET s = ::WSASocketW(AF_INET, host_type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return failed();
    return number(s);
}

int connect(int fd, const sockaddr_in *addr, int len)
{
    SOCKET s = socket_of(fd);
    if (s == INVALID_SOCKET)
        return refused(EBADF);
    if (addr == nullptr || len < static_cast<int>(sizeof(sockaddr_in)))
        return refused(EINVAL);
    struct ::sockaddr_in to;
    to_host(addr, &to, AF_INET);
    if (::connect(s, reinterpret_cast<const struct ::sockaddr *>(&to), sizeof to) != 0)
        return failed();
    return 0;
}

int getsockname(int fd, sockaddr_in *addr, int *len)
{
    SOCKET s = socket_of(fd);
    if (s == INVALID_SOCKET)
        return refused(EBADF);
    if (addr == nullptr || len == nullptr || *len < static_cast<int>(sizeof(sockaddr_in)))
        return refused(EINVAL);
    struct ::sockaddr_storage ss;
    int sl = sizeof ss;
    if (::getsockname(s, reinterpret_cast<struct ::sockaddr *>(&ss), &sl) != 0)
        return failed();
    from_host<struct ::sockaddr_in>(&ss, addr, AF_INET);
    *len = sizeof(sockaddr_in);
    return 0;
}

int sendto(int fd, const void *buf, int len, int flags, const sockaddr_in *to, int tolen)
{
    if (len < 0 || to == nullptr || tolen < static_cast<int>(sizeof(sockaddr_in)))
        return refused(EINVAL);
    if (int n; stand_in_sendto(fd, buf, len, to, &n))
        return n;
    SOCKET s = socket_of(fd);
    if (s == INVALID_SOCKET)
        return refused(EBADF);
    struct ::sockaddr_in dest;
    to_host(to, &dest, AF_INET);
    int n = ::sendto(s, static_cast<const char *>(buf), len, flags, reinterpret_cast<const struct ::sockaddr *>(&dest),
                     sizeof dest);
    return n == SOCKET_ERROR ? failed() : n;
}

int recvfrom(int fd, void *buf, int len, int flags, sockaddr_in *from, int *fromlen)
{
    if (len < 0 || (from != nullptr && (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(sockaddr_in)))))
        return refused(EINVAL);
    if (int got; stand_in_recvfrom(fd, buf, len, from, fromlen, &got))
        return got;
    SOCKET s = socket_of(fd);
    if (s == INVALID_SOCKET)
        return refused(EBADF);
    struct ::sockaddr_storage ss;
    int sl = sizeof ss;
    int n = ::recvfrom(s, static_cast<char *>(buf), len, flags, reinterpret_cast<struct ::sockaddr *>(&ss), &sl);
    // A datagram longer than the buffer: Winsock fails the call where a BSD
    // socket gives the first len bytes, which is what the caller relies on.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE)
        n = len;
    if (n == SOCKET_ERROR)
        return failed();
    if (from != nullptr) {
        from_host<struct ::sockaddr_in>(&ss, from, AF_INET);
        *fromlen = sizeof(sockaddr_in);
    }
    return n;
}

// Winsock's select takes sets of sockets, never more than FD_SETSIZE of
// them; a 128-bit read set fits.
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const timeval *timeout)
{
    if (nfds < 0 || nfds > FD_BITS || writefds != nullptr || exceptfds != nullptr)
        return refused(EINVAL);
    if (int ready; stand_in_select(nfds, readfds, &ready))
        return ready;
    // Filled by hand: the host's FD_ macros name a set type that this
    // namespace has too.
    ::fd_set host_set;
    host_set.fd_count = 0;
    for (int fd = 0; fd < nfds && readfds != nullptr; ++fd) {
        if (!fd_isset(fd, readfds))
            continue;
        SOCKET s = socket_of(fd);
        if (s == INVALID_SOCKET)
            return refused(EBADF);
        host_set.fd_array[host_set.fd_count++] = s;
    }
    if (host_set.fd_count == 0 && timeout != nullptr) {
        // Winsock refuses a wait on no socket at all; a BSD select just waits.
        Sleep(static_cast<DWORD>(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000));
        return 0;
    }
    struct ::timeval wait {};
    if (timeout != nullptr) {
        wait.tv_sec = static_cast<long>(timeout->tv_sec);
        wait.tv_usec = static_cast<long>(timeout->tv_usec);
    }
    int rc = ::select(0, &host_set, nullptr, nullptr, timeout != nullptr ? &wait : nullptr);
    if (rc == SOCKET_ERROR)
        return failed();  // the read set is left as the caller gave it
    fd_set ready{};
    for (int fd = 0; fd < nfds && readfds != nullptr; ++fd) {
        if (fd_isset(fd, readfds) && ::__WSAFDIsSet(socket_of(fd), &host_set))
            fd_set_bit(fd, &ready);
    }
    if (readfds != nullptr)
        *readfds = ready;
    return rc;
}

int soread(int fd, void *buf, int len)
{
    if (len < 0)
        return refused(EINVAL);
    SOCKET s = socket_of(fd);
    if (s == INVALID_SOCKET)
        return refused(EBADF);
    int n = ::recv(s, static_cast<char *>(buf), len, 0);
    return n == SOCKET_ERROR ? failed() : n;
}

// Windows has no SIGPIPE: a write to a closed connection fails with an error.
int sowrite(int fd, const void *buf, int len)
{
    if (len < 0)
        return refused(EINVAL);
    SOCKET s = socket_of(fd);
    if (s == INVALID_SOCKET)
        return refused(EBADF);
    int n = ::send(s, static_cast<const char *>(buf), len, 0);
    return n == SOCKET_ERROR ? failed() : n;
}

int soclose(int fd)
{
    if (int rc; stand_in_close(fd, &rc))
        return rc;
    SOCKET s = socket_of(fd);
    if (s == INVALID_SOCKET)
        return refused(EBADF);
    sockets[static_cast<std::size_t>(fd)] = INVALID_SOCKET;
    return ::closesocket(s) == 0 ? 0 : failed();
}

// The host's text for a Winsock code, without its line end; false when the
// host has none.
static bool host_text(int code, char *text, std::size_t cap)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, static_cast<DWORD>(cap), nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        text[--n] = '\0';
    return n > 0;
}

void soperror(const char *label)
{
    int saved = errno;
    char text[512];
    // errno still holds what the last Winsock failure set: the host words
    // that failure itself; any other errno has the C library's text.
    if (saved == 0 || saved != errno_for_it || !host_text(last_wsa_error, text, sizeof text))
        std::snprintf(text, sizeof text, "%s", std::strerror(saved));
    if (label != nullptr && *label != '\0')
        std::fprintf(stderr, "%s: %s\n", label, text);
    else
        std::fprintf(stderr, "%s\n", text);
    errno = saved;
}

}  // namespace k4

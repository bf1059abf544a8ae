// The socket half of the BSD-style interface on POSIX: sockets, select, the
// socket read/write/close/error calls over the host's own calls. Owns no
// state. The read set, inet_ntoa, the byte-order helpers and the datagram
// stand-in of the tests are in net.cpp; host and service lookups in
// names.cpp. Called by the client, the KDC exchange and the authenticated
// connection set-up.
#include "platform/net_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace k4 {

// ---------------------------------------------------------------- sockets

int socket(int family, int type, int protocol)
{
    if (family != K4_AF_INET || (type != K4_SOCK_STREAM && type != K4_SOCK_DGRAM)) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    if (int fd; stand_in_socket(type, &fd))
        return fd;
    // The system's own numbers for the two types, which need not be ours.
    int host_type = type == K4_SOCK_STREAM ? ::SOCK_STREAM : ::SOCK_DGRAM;
    return ::socket(AF_INET, host_type | SOCK_CLOEXEC, protocol);
}

int connect(int fd, const sockaddr_in *addr, int len)
{
    if (addr == nullptr || len < static_cast<int>(sizeof(sockaddr_in))) {
        errno = EINVAL;
        return -1;
    }
    struct ::sockaddr_in to;
    to_host(addr, &to, AF_INET);
    int rc = ::connect(fd, reinterpret_cast<const struct ::sockaddr *>(&to), sizeof to);
    if (rc < 0 && errno == EINTR) {
        // The connection goes on in the background; wait for its outcome
        // rather than starting a second one.
        struct pollfd p = {fd, POLLOUT, 0};
        while ((rc = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
        }
        if (rc < 0)
            return -1;
        int err = 0;
        socklen_t el = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) < 0)
            return -1;
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }
    return rc;
}

int getsockname(int fd, sockaddr_in *addr, int *len)
{
    if (addr == nullptr || len == nullptr || *len < static_cast<int>(sizeof(sockaddr_in))) {
        errno = EINVAL;
        return -1;
    }
    struct ::sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<struct ::sockaddr *>(&ss), &sl) < 0)
        return -1;
    from_host<struct ::sockaddr_in>(&ss, addr, AF_INET);
    *len = sizeof(sockaddr_in);
    return 0;
}

int sendto(int fd, const void *buf, int len, int flags, const sockaddr_in *to, int tolen)
{
    if (len < 0 || to == nullptr || tolen < static_cast<int>(sizeof(sockaddr_in))) {
        errno = EINVAL;
        return -1;
    }
    if (int n; stand_in_sendto(fd, buf, len, to, &n))
        return n;
    struct ::sockaddr_in dest;
    to_host(to, &dest, AF_INET);
    ssize_t n;
    do {
        n = ::sendto(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL,
                     reinterpret_cast<const struct ::sockaddr *>(&dest), sizeof dest);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int recvfrom(int fd, void *buf, int len, int flags, sockaddr_in *from, int *fromlen)
{
    if (len < 0 || (from != nullptr && (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(sockaddr_in))))) {
        errno = EINVAL;
        return -1;
    }
    if (int got; stand_in_recvfrom(fd, buf, len, from, fromlen, &got))
        return got;
    struct ::sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    ssize_t n;
    do {
        sl = sizeof ss;
        n = ::recvfrom(fd, buf, static_cast<size_t>(len), flags, reinterpret_cast<struct ::sockaddr *>(&ss), &sl);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && from != nullptr) {
        from_host<struct ::sockaddr_in>(&ss, from, AF_INET);
        *fromlen = sizeof(sockaddr_in);
    }
    return static_cast<int>(n);
}

static long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// poll over the count entries of polls, resumed after a signal with the time
// that is left; the whole wait is timeout (null: no limit).
static int poll_within(struct pollfd *polls, int count, const timeval *timeout)
{
    long long wait_ms = -1;
    if (timeout != nullptr) {
        // Round up, so a wait is never shorter than asked.
        wait_ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    }
    long long deadline = wait_ms < 0 ? 0 : monotonic_ms() + wait_ms;

    int rc;
    for (;;) {
        int slice;
        if (wait_ms < 0) {
            slice = -1;
        } else {
            long long left = deadline - monotonic_ms();
            if (left < 0)
                left = 0;
            slice = left > 1000000000 ? 1000000000 : static_cast<int>(left);
        }
        rc = ::poll(polls, static_cast<nfds_t>(count), slice);
        if (rc >= 0 || errno != EINTR)
            break;
    }
    return rc;
}

// The read set select leaves after poll answered: the ready descriptors only,
// and their number; -1 (EBADF) with readfds untouched when one was not open.
static int ready_set(const struct pollfd *polls, int count, fd_set *readfds)
{
    for (int i = 0; i < count; ++i) {
        if (polls[i].revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    }
    int ready = 0;
    if (readfds != nullptr)
        fd_zero(readfds);
    for (int i = 0; i < count; ++i) {
        // An error or hang-up makes a read return at once: select counts that
        // as ready, so must we.
        if (polls[i].revents & (POLLIN | POLLERR | POLLHUP)) {
            fd_set_bit(polls[i].fd, readfds);
            ++ready;
        }
    }
    return ready;
}

// Built on poll, so that descriptors beyond the host's own select limit work
// and an interrupted wait can resume with the time that is left.
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const timeval *timeout)
{
    if (nfds < 0 || nfds > FD_BITS || writefds != nullptr || exceptfds != nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (int ready; stand_in_select(nfds, readfds, &ready))
        return ready;
    struct pollfd polls[FD_BITS];
    int count = 0;
    for (int fd = 0; fd < nfds && readfds != nullptr; ++fd) {
        if (fd_isset(fd, readfds))
            polls[count++] = pollfd{fd, POLLIN, 0};
    }
    if (poll_within(polls, count, timeout) < 0)
        return -1;  // the read set is left as the caller gave it
    return ready_set(polls, count, readfds);
}

int soread(int fd, void *buf, int len)
{
    if (len < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        n = ::read(fd, buf, static_cast<size_t>(len));
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// A write to something other than a socket cannot take MSG_NOSIGNAL; block
// SIGPIPE around it and discard one raised by it, so the caller sees EPIPE.
static ssize_t write_without_sigpipe(int fd, const void *buf, size_t len)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n;
    do {
        n = ::write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

int sowrite(int fd, const void *buf, int len)
{
    if (len < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        n = ::send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == ENOTSOCK)
        n = write_without_sigpipe(fd, buf, static_cast<size_t>(len));
    return static_cast<int>(n);
}

int soclose(int fd)
{
    if (int rc; stand_in_close(fd, &rc))
        return rc;
    // Not retried on EINTR: the descriptor is gone either way, and a second
    // close could hit one that another open has reused.
    return ::close(fd);
}

void soperror(const char *label)
{
    int saved = errno;
    if (label != nullptr && *label != '\0')
        std::fprintf(stderr, "%s: %s\n", label, std::strerror(saved));
    else
        std::fprintf(stderr, "%s\n", std::strerror(saved));
    errno = saved;
}

}  // namespace k4

/* see children.h */
#include "tools/quendeld/children.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/common/peer_io.h"

namespace quendeld {

namespace {

// The pid serving in each place, 0 for a free one; the SIGCHLD handler
// frees the places of the children it reaps.
volatile std::sig_atomic_t *slots = nullptr;
int slot_count = 0;
bool told_full = false;

void reap(int)
{
    int saved = errno;
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        for (int i = 0; i < slot_count; i++)
            if (slots[i] == pid)
                slots[i] = 0;
    }
    errno = saved;
}

int free_slot()
{
    for (int i = 0; i < slot_count; i++)
        if (slots[i] == 0)
            return i;
    return -1;
}

// SIGCHLD held back (block true) or let through again.
void hold_sigchld(bool block)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    ::sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

int start_children(int limit)
{
    slots = new volatile std::sig_atomic_t[static_cast<std::size_t>(limit)]();
    slot_count = limit;
    struct sigaction sa {};
    sa.sa_handler = reap;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    return ::sigaction(SIGCHLD, &sa, nullptr);
}

bool serve_in_child(int listen_fd, const connection_server &serve)
{
    while (free_slot() < 0) {
        if (!told_full) {
            peers::log_line("at the limit of %d connections at once: the next waits until one ends", slot_count);
            told_full = true;
        }
        if (peers::pause_ms(20) != 0)
            return false;
    }
    told_full = false;

    ::sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int conn = ::accept4(listen_fd, reinterpret_cast<::sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (conn < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            peers::log_line("accept: %s", std::strerror(errno));
        return true;
    }
    // Held back until the pid has its place, so that a child that ends at
    // once is not reaped before it is known.
    hold_sigchld(true);
    pid_t pid = ::fork();
    if (pid == 0) {
        hold_sigchld(false);
        std::signal(SIGCHLD, SIG_DFL);
        peers::drop_stop_handlers();
        ::close(listen_fd);
        serve(conn, peer);
        ::close(conn);
        std::fflush(nullptr);
        ::_exit(0);
    }
    if (pid < 0)
        peers::log_line("cannot serve %s: fork: %s", peers::endpoint_text(peer).c_str(), std::strerror(errno));
    else
        slots[free_slot()] = pid;
    hold_sigchld(false);
    ::close(conn);
    return true;
}

void end_children()
{
    hold_sigchld(true);
    for (int i = 0; i < slot_count; i++)
        if (slots[i] > 0)
            ::kill(static_cast<pid_t>(slots[i]), SIGTERM);
    for (int i = 0; i < slot_count; i++) {
        if (slots[i] > 0) {
            while (::waitpid(static_cast<pid_t>(slots[i]), nullptr, 0) < 0 && errno == EINTR) {
            }
            slots[i] = 0;
        }
    }
    hold_sigchld(false);
}

}  // namespace quendeld

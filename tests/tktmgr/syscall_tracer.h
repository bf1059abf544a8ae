// A tracer of one running process's system calls, for the prompt tests that
// must act at one instant of tktmgr's run (a signal sent while the line's
// last byte is read, the terminal looked at as the prompt is written): it
// seizes the process, runs it from one system call's entry to the next
// that matches, and lets it go on untraced. Linux only (PTRACE_SEIZE and
// PTRACE_GET_SYSCALL_INFO); a test skips where ptrace is refused.
#ifndef K4_TESTS_TKTMGR_SYSCALL_TRACER_H
#define K4_TESTS_TKTMGR_SYSCALL_TRACER_H

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace login_terminal {

class syscall_tracer {
public:
    // Seizes `pid` and stops it where it stands.
    explicit syscall_tracer(pid_t pid) : pid_(pid)
    {
        if (ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void *>(long{PTRACE_O_TRACESYSGOOD})) != 0 ||
            ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0 || !wait_stop()) {
            why_ = std::string("ptrace: ") + std::strerror(errno);
            pid_ = -1;
        }
    }
    ~syscall_tracer() { let_go(); }
    syscall_tracer(const syscall_tracer &) = delete;
    syscall_tracer &operator=(const syscall_tracer &) = delete;

    // Empty while the process is traced; otherwise why it is not.
    const std::string &why_not() const { return why_; }

    // Runs the process to the entry of its next system call `nr` whose first
    // argument is `fd` (its arguments then in args()), passing on every
    // signal that comes meanwhile; false when it ended first.
    bool run_to(long nr, uint64_t fd)
    {
        while (pid_ > 0) {
            if (ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void *>(long{deliver_})) != 0)
                return false;
            deliver_ = 0;
            if (!wait_stop())
                return false;
            if (stop_ == (SIGTRAP | 0x80)) {
                info_ = {};
                if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void *>(sizeof info_), &info_) > 0 &&
                    info_.op == PTRACE_SYSCALL_INFO_ENTRY && info_.entry.nr == static_cast<uint64_t>(nr) &&
                    info_.entry.args[0] == fd)
                    return true;
            } else if (event_ != PTRACE_EVENT_STOP) {
                deliver_ = stop_;  // a signal for the process: it gets it
            }
        }
        return false;
    }
    const uint64_t *args() const { return info_.entry.args; }

    // `n` bytes of the process's memory at `address`; empty when unreadable.
    std::string memory(uint64_t address, std::size_t n) const
    {
        std::string out(n, '\0');
        int fd = open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = fd < 0 ? -1 : pread(fd, out.data(), n, static_cast<off_t>(address));
        if (fd >= 0)
            close(fd);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return out;
    }

    // Lets the process go on untraced from where it stopped; what is
    // pending for it then is delivered as if it had never been traced.
    void let_go()
    {
        if (pid_ > 0)
            ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void *>(long{deliver_}));
        pid_ = -1;
    }

private:
    bool wait_stop()
    {
        int st = 0;
        if (waitpid(pid_, &st, __WALL) != pid_ || !WIFSTOPPED(st)) {
            pid_ = -1;
            return false;
        }
        stop_ = WSTOPSIG(st);
        event_ = st >> 16;
        return true;
    }

    pid_t pid_;
    int stop_ = 0;
    int event_ = 0;
    int deliver_ = 0;
    __ptrace_syscall_info info_{};
    std::string why_;
};

}  // namespace login_terminal

#endif

// The password prompt: echo off, and the terminal given back on every path.
// The signals that end or stop the program by default are caught while the
// prompt is up, but delivered only inside the three calls that may wait
// (turning echo off, waiting for input, reading a byte): their handler only
// notes the signal, and the loop acts on it with echo back on. A fault
// (SIGSEGV and the like) cannot wait for the loop: its handler gives the
// terminal back itself and dies of it.
#include "tools/tktmgr/prompt.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace tktmgr {

namespace {

using k4::krb_wipe;

// Those signals that, left to their default, end the program, besides
// SIGKILL; the real-time ones are added at run time.
const int ending_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// Those raised by the instruction that failed, or by abort().
const int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
// Those that stop it (SIGSTOP cannot be caught).
const int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

termios saved_terminal;
volatile std::sig_atomic_t echo_off = 0;
// The last signal noted of each kind; an ending one wins over a stop.
volatile std::sig_atomic_t pending_end = 0;
volatile std::sig_atomic_t pending_stop = 0;

// Only async-signal-safe calls: it also runs in the fault handler.
void give_back_terminal()
{
    if (echo_off) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        echo_off = 0;
    }
}

bool is_stop_signal(int sig)
{
    for (int s : stop_signals)
        if (s == sig)
            return true;
    return false;
}

void note_signal(int sig)
{
    if (is_stop_signal(sig))
        pending_stop = sig;
    else
        pending_end = sig;
}

// Sets sig's action to the default and lets it through: an ending signal
// ends the program here, a stop signal returns once the program goes on.
void take_default_action(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    sigprocmask(SIG_BLOCK, &just, nullptr);
}

void on_fault(int sig)
{
    give_back_terminal();
    take_default_action(sig);
}

// The signals caught while the prompt is up, with their actions before.
class caught_signals {
public:
    caught_signals()
    {
        sigemptyset(&held_);
        for (int sig : ending_signals)
            catch_signal(sig, note_signal, true);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
            catch_signal(sig, note_signal, true);
        for (int sig : stop_signals)
            catch_signal(sig, note_signal, true);
        for (int sig : fault_signals)
            catch_signal(sig, on_fault, false);
        sigprocmask(SIG_BLOCK, &held_, &before_mask_);
    }
    ~caught_signals()
    {
        for (int sig = 1; sig < NSIG; sig++)
            if (caught_[sig])
                sigaction(sig, &before_[sig], nullptr);
        // A signal that came while held now takes its default action.
        sigprocmask(SIG_SETMASK, &before_mask_, nullptr);
    }
    caught_signals(const caught_signals &) = delete;
    caught_signals &operator=(const caught_signals &) = delete;

    // Catches sig again after its default action ran.
    void catch_again(int sig) const { sigaction(sig, &mine_[sig], nullptr); }
    // Whether sig, a stop signal, can stop the program: the caller left it
    // to its default and did not block it.
    bool can_stop(int sig) const { return caught_[sig] && sigismember(&before_mask_, sig) == 0; }
    // The mask of the calls that may wait: the caller's.
    const sigset_t *waiting_mask() const { return &before_mask_; }

private:
    // A signal ignored, or handled by someone else, is left as it is.
    void catch_signal(int sig, void (*handler)(int), bool hold)
    {
        if (sig <= 0 || sig >= NSIG || sigaction(sig, nullptr, &before_[sig]) != 0 ||
            before_[sig].sa_handler != SIG_DFL || (before_[sig].sa_flags & SA_SIGINFO) != 0)
            return;
        mine_[sig] = {};
        mine_[sig].sa_handler = handler;
        sigfillset(&mine_[sig].sa_mask);
        if (sigaction(sig, &mine_[sig], nullptr) != 0)
            return;
        caught_[sig] = true;
        if (hold)
            sigaddset(&held_, sig);
    }

    struct sigaction before_[NSIG] {};
    struct sigaction mine_[NSIG] {};
    bool caught_[NSIG]{};
    sigset_t held_;
    sigset_t before_mask_;
};

// Acts on the signals noted so far: dies of an ending one; for a stop, stops
// with the terminal given back and returns true once the program goes on.
bool act_on_signals(const caught_signals &caught)
{
    if (int sig = pending_end; sig != 0) {
        give_back_terminal();
        take_default_action(sig);
        _exit(128 + sig);  // not reached: the action of sig is to end
    }
    int sig = pending_stop;
    if (sig == 0)
        return false;
    pending_stop = 0;
    give_back_terminal();
    take_default_action(sig);
    caught.catch_again(sig);
    return true;
}

// The caller's signal mask for the length of one call that may wait.
template <typename Call>
auto with_signals(const caught_signals &caught, Call &&call)
{
    sigset_t held;
    sigprocmask(SIG_SETMASK, caught.waiting_mask(), &held);
    auto result = call();
    int saved_errno = errno;
    sigprocmask(SIG_SETMASK, &held, nullptr);
    errno = saved_errno;
    return result;
}

// The line as read(2) gives it, a byte at a time; a final "\n" or "\r\n"
// is not part of the password.
class line_reader {
public:
    explicit line_reader(password_buffer *pw) : pw_(pw) {}

    // Takes what one read(2) of one byte at *c gave, and wipes *c. True once
    // the reading is over: the line or the input has ended, or read(2)
    // failed (errno in *error); false to read on (EINTR too).
    bool take(ssize_t got, unsigned char *c, int *error)
    {
        if (got < 0) {
            if (errno == EINTR)
                return false;
            *error = errno;
            state_ = failed;
            return true;
        }
        if (got == 0)
            return true;
        any_ = true;
        if (*c == '\n')
            state_ = complete;
        else if (n_ == password_max)
            state_ = too_long;
        else
            pw_->bytes[n_++] = *c;
        krb_wipe(c, 1);
        return state_ != reading;
    }
    // Drops what was read: the reading starts afresh.
    void restart()
    {
        krb_wipe(pw_->bytes.data(), pw_->bytes.size());
        n_ = 0;
        any_ = false;
        state_ = reading;
    }
    // The outcome once take() said the reading is over; nothing is kept of
    // a line that is not a password.
    password_status outcome()
    {
        if (state_ == failed || state_ == too_long || !any_) {
            krb_wipe(pw_->bytes.data(), pw_->bytes.size());
            return state_ == failed     ? password_status::read_error
                   : state_ == too_long ? password_status::too_long
                                        : password_status::nothing;
        }
        if (n_ > 0 && pw_->bytes[n_ - 1] == '\r')
            pw_->bytes[--n_] = 0;
        pw_->length = n_;
        return password_status::read;
    }

private:
    enum { reading, complete, too_long, failed } state_ = reading;
    password_buffer *pw_;
    std::size_t n_ = 0;
    bool any_ = false;
};

bool signal_noted() { return pending_end != 0 || pending_stop != 0; }

// Whether the terminal is another job's: only the foreground job may read
// from it or change its settings. A terminal that is not this process's
// controlling one has no jobs (tcgetpgrp fails), so nothing to wait for.
bool in_background()
{
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground >= 0 && foreground != getpgrp();
}

// Whether the terminal may be touched now (`sig`: SIGTTOU to change or
// write to it, SIGTTIN to read from it). From the background only when the
// terminal driver will stop the program there with sig, as it stops every
// background job until `fg` (or fails the call where no shell is left to
// resume it). Not when the caller ignores or blocks sig: the driver then
// lets the call through, and the foreground program would lose its echo
// and its keys to a prompt it does not own.
bool may_touch_terminal(const caught_signals &caught, int sig) { return !in_background() || caught.can_stop(sig); }

password_status from_pipe(password_buffer *pw, int *error)
{
    line_reader line(pw);
    for (;;) {
        unsigned char c;
        if (line.take(read(STDIN_FILENO, &c, 1), &c, error))
            return line.outcome();
    }
}

// Echo off, the prompt, then the line a byte at a time into line, acting on
// the signals that come meanwhile. read once the line or the input has ended
// (line.outcome() says which), else why the reading stopped (*error set).
password_status read_quietly(const char *prompt, const termios &quiet, const caught_signals &caught, line_reader &line,
                             int *error)
{
    bool prompted = false;
    for (;;) {
        if (act_on_signals(caught)) {
            // Resumed: what was typed before the stop is dropped.
            line.restart();
            prompted = false;
        }
        if (!may_touch_terminal(caught, SIGTTOU))
            return password_status::background;
        if (!echo_off) {
            // Echo goes off before the prompt shows: the flush drops what
            // was typed before it, never a password typed in answer to the
            // prompt.
            if (with_signals(caught, [&] { return tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet); }) != 0) {
                if (errno == EINTR)
                    continue;
                *error = errno;
                return password_status::echo_stays_on;
            }
            echo_off = 1;
            if (signal_noted())
                continue;
        }
        if (!prompted) {
            std::fputs(prompt, stderr);
            std::fflush(stderr);
            prompted = true;
        }
        // Waits with the signals let through, and reads only once a byte is
        // there: a signal never goes unanswered while read(2) blocks.
        fd_set input;
        FD_ZERO(&input);
        FD_SET(STDIN_FILENO, &input);
        if (pselect(STDIN_FILENO + 1, &input, nullptr, nullptr, nullptr, caught.waiting_mask()) < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return password_status::read_error;
        }
        if (!may_touch_terminal(caught, SIGTTIN))
            return password_status::background;
        unsigned char c;
        if (line.take(with_signals(caught, [&] { return read(STDIN_FILENO, &c, 1); }), &c, error))
            return password_status::read;
    }
}

password_status from_terminal(const char *prompt, password_buffer *pw, int *error)
{
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        *error = errno;
        return password_status::no_settings;
    }
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    pending_end = 0;
    pending_stop = 0;

    caught_signals caught;
    line_reader line(pw);
    password_status status = read_quietly(prompt, quiet, caught, line, error);
    if (status == password_status::read)
        status = line.outcome();
    else
        line.restart();
    give_back_terminal();
    // A signal noted in the last call acts now, the terminal given back.
    act_on_signals(caught);
    return status;
}

}  // namespace

/* see prompt.h */
password_status read_password(const char *prompt, password_buffer *pw, int *error)
{
    *error = 0;
    pw->length = 0;
    if (isatty(STDIN_FILENO) != 0)
        return from_terminal(prompt, pw, error);
    return from_pipe(pw, error);
}

}  // namespace tktmgr

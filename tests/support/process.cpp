// Child processes of the end-to-end tests: one program run to completion with
// its output captured (run_program), and the peers that run in the background
// until the test stops them (peer_process); also the test process's own
// environment settings (env_setting) and the children a process has
// (children_of). Every child is killed by the kernel if the test process
// dies first, so a crashed or killed test leaves no peer behind. Does not
// know what the programs are; site.cpp does.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

// Starts programs through one fork-and-exec routine, spawn, and turns how they ended into a single
// status number through decode_status. A run to completion reads the child's pipes until both are
// closed and then reaps it. A background child is instead kept as a pid in an object, whose
// destructor ends and reaps it. Once a child is reaped its pid is set to -1, so that later calls
// neither signal nor wait for a number the kernel may have given to another process. Failures of
// the set-up calls are mostly recorded as test failures, and the caller still gets a result back.
extern char **environ;

namespace k4test {

namespace {

// The settings that describe a site; a child sees only those the test gives.
constexpr std::array<const char *, 4> site_variables = {"KRB_CONF", "KRB_HOSTS", "KRB_SERVICES", "KERBEROS_TICKETS"};

// The '=' must follow the name directly, so "KRB_CONF=/x" matches but "KRB_CONFIG=/x" does not:
// after the 8 letters of KRB_CONF comes an 'I'.
bool is_site_variable(const std::string &entry)
{
    for (const char *name : site_variables) {
        std::size_t n = std::strlen(name);
        if (entry.compare(0, n, name) == 0 && entry.size() > n && entry[n] == '=')
            return true;
    }
    return false;
}

// Starts from the test process's own environment, drops the site variables and whatever env sets
// itself, then appends env's settings. Each name in env thus appears once in the result.
std::vector<std::string> child_environment(const env_list &env)
{
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (is_site_variable(entry))
            continue;
        // The comparison takes in the '=', so a setting of PATH replaces "PATH=..." and leaves
        // "PATHS=..." alone.
        bool replaced = false;
        for (const auto &[name, value] : env)
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            out.push_back(entry);
    }
    // A later setting of the same name wins, so a test can override a site's.
    for (std::size_t i = 0; i < env.size(); ++i) {
        // With env {A=1, B=2, A=3} the first A is skipped because of the third entry, and the
        // child gets B=2 and A=3.
        bool overridden = false;
        for (std::size_t j = i + 1; j < env.size(); ++j)
            overridden = overridden || env[j].first == env[i].first;
        if (!overridden)
            out.push_back(env[i].first + "=" + env[i].second);
    }
    return out;
}

// The pointers lead into the strings of texts, which must stay alive and unchanged until execve
// has used them. The closing null is the end mark that execve needs.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> out;
    for (auto &t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// A bare name is taken from the build's program directory; anything with a slash is used as it
// stands.
std::string program_path(const std::string &program)
{
    return program.find('/') == std::string::npos ? bin_path(program) : program;
}

std::string describe(const std::string &path, const std::vector<std::string> &args)
{
    std::string s = path;
    for (const auto &a : args)
        s += " " + a;
    return s;
}

// Forks and executes `path`; the child's standard streams are the three
// descriptors given. Returns the child's pid, or -1. The child is sent
// SIGKILL when the test process ends, however it ends.
pid_t spawn(const std::string &path, const std::vector<std::string> &args, const env_list &env, int in_fd, int out_fd,
            int err_fd, const std::string &cwd = {}, std::optional<uint32_t> user = {})
{
    // All strings and arrays are built before the fork, because allocating memory in the child
    // could deadlock on a lock that another thread held at that moment.
    std::vector<std::string> argv_texts{path};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = child_environment(env);
    std::vector<char *> argv = pointers(argv_texts);
    std::vector<char *> envp = pointers(env_texts);
    // Taken before the fork so that the child can tell whether its parent is still the one that
    // started it.
    pid_t parent = getpid();

    pid_t pid = fork();
    // Both outcomes for the caller leave here: the child's pid, or -1 when the fork failed.
    // Everything below runs in the child.
    if (pid != 0)
        return pid;
    // In the child only async-signal-safe calls until exec. A change of
    // user clears the parent-death signal, so it comes first.
    if (user && !become_user(*user))
        _exit(127);
#ifdef __linux__
    // The signal is sent only for a parent that dies after this call. If the parent died between
    // fork and here, getppid already names another process, and the child leaves by itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
#else
    (void)parent;
#endif
    // The copies made by dup2 do not carry the close-on-exec flag, so streams 0 to 2 survive the
    // exec while the original descriptors, opened with O_CLOEXEC, disappear.
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(127);
    // An ignored signal stays ignored across exec, and run_program ignores SIGPIPE in the test
    // process. The program should start with the usual behaviour.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and the stdio buffers
    // inherited from the test process, which would otherwise be run or written twice. The caller
    // sees status 127, as from a shell that cannot find a command.
    _exit(127);
}

// An exit code is passed on as it is and a death by signal becomes 128 plus its number, as in a
// shell: SIGKILL (9) gives 137, SIGTERM (15) gives 143.
int decode_status(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

int open_null() { return open("/dev/null", O_RDWR | O_CLOEXEC); }

}  // namespace

// Whether a child can take on the user id: a user namespace (a rootless
// container) maps only some.
static bool usable_user(uint32_t uid)
{
    // Tried in a child because root cannot be regained after the change; the test process itself
    // keeps its user.
    pid_t pid = fork();
    if (pid == 0)
        _exit(become_user(uid) ? 0 : 1);
    int wstatus = 0;
    return pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// Gives either exactly count ids or none. An id qualifies when no account has it and a child could
// switch to it. Without root the list is empty, since only root can switch.
std::vector<uint32_t> spare_users(std::size_t count)
{
    std::vector<uint32_t> out;
    if (geteuid() != 0)
        return out;
    // Far above the ranges that account tools hand out, or else just below
    // the 65536 ids a user namespace commonly maps.
    for (uint32_t first : {1900000000u, 61000u}) {
        // Looks at no more than 100 ids of a range, for example 61000 to 61099.
        for (uint32_t uid = first; out.size() < count && uid < first + 100; ++uid)
            if (getpwuid(static_cast<uid_t>(uid)) == nullptr && usable_user(uid))
                out.push_back(uid);
        if (out.size() == count)
            return out;
        // A range that yields too few ids is given up whole, so the ids returned come from one
        // range.
        out.clear();
    }
    return out;
}

// The order matters: setuid comes last because it gives up the root rights that setgroups and
// setgid need. The supplementary groups are emptied so that the new user keeps none of root's.
// There is no way back, so call it only in a child.
bool become_user(uint32_t uid)
{
    return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(uid)) == 0 && setuid(static_cast<uid_t>(uid)) == 0;
}

std::string bin_path(const std::string &name) { return std::string(K4_BIN_DIR) + "/" + name; }

// Without options.input the child reads from /dev/null; with it, the text is sent through a pipe
// that is then closed. A run that passes its time limit is recorded as a test failure and still
// returns the output gathered so far.
run_result run_program(const std::string &program, const std::vector<std::string> &args, const env_list &env,
                       const run_options &options)
{
    run_result r;
    signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input
    std::string path = program_path(program);

    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children. A background peer that inherited a
    // write end would hold back the end of file that the loop below waits for.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        (options.input && pipe2(in_pipe, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    int null_fd = open_null();
    int child_in = options.input ? in_pipe[0] : null_fd;

    // When merged, both streams share one pipe, so their texts stay in the order written. The
    // error pipe then has no writer left once the parent closes its end, and its first read
    // reports end of file.
    int child_err = options.merged ? out_pipe[1] : err_pipe[1];
    pid_t pid = spawn(path, args, env, child_in, out_pipe[1], child_err, options.cwd, options.user);
    // The parent has to drop its copies of the child's ends: while it held a write end, reading
    // would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(null_fd);
    if (options.input)
        close(in_pipe[0]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (options.input)
            close(in_pipe[1]);
        return r;
    }

    std::size_t written = 0;
    int in_fd = options.input ? in_pipe[1] : -1;
    // Empty input means an immediate end of file for the child, so the pipe is closed without
    // entering the loop.
    if (in_fd >= 0 && options.input->empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    // Runs until both outputs have reached end of file, not until the child exits, so that output
    // still in the pipes is not lost.
    while (out_fd >= 0 || err_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A grandchild may still hold the pipes of a killed child; stop reading.
        if (r.timed_out && left.count() < -5000)
            break;
        // Done once, guarded by timed_out. The child has not been reaped yet, so the pid is still
        // its own. With a limit of 10 s the kill comes at about 10 s, and reading is given up at
        // about 15 s if the pipes are still open.
        if (left.count() <= 0 && !r.timed_out) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            if (in_fd >= 0) {
                close(in_fd);
                in_fd = -1;
            }
        }
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        // Waits at most a second so that the deadline is looked at again: 2500 ms left gives 1000,
        // 300 ms left gives 300. After the kill the time left is negative, which poll would take
        // as no limit, hence the fixed value.
        int ready = poll(fds, n, r.timed_out ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.input->data() + written, options.input->size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                // A failed write usually means that the child has stopped reading; the rest of the
                // input is dropped and this is not counted as a failure. Closing after the last
                // byte gives the child its end of file.
                if (w < 0 || written == options.input->size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (fds[i].fd == out_fd ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // The descriptor is set to -1 as well, which leaves it out of the next poll; when
                // both outputs are -1 the loop ends.
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // Something is still open here when the loop was left early, or when the child closed its
    // outputs without taking all its input.
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0)
            close(fd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.status = decode_status(wstatus);
    if (r.timed_out)
        ADD_FAILURE() << describe(path, args) << ": killed after " << options.timeout_seconds << " s";
    return r;
}

// ------------------------------------------------------------ environment

env_setting::env_setting(const char *name, const char *value) : name_(name)
{
    // The old value is copied because the pointer from getenv may not outlast the setenv below.
    // had_ tells a variable that was unset from one that was empty, so that the destructor can
    // restore either.
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_)
        old_ = old;
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// Puts back what the constructor found, so settings of the same name must end in the reverse order
// of their creation, as nested scopes do.
env_setting::~env_setting()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// ------------------------------------------------------------ background

background_program::background_program(const std::string &program, const std::vector<std::string> &args,
                                       const env_list &env, const std::string &input)
{
    // The program's output goes to /dev/null. Its input is written in full here and then closed,
    // so it reads the text followed by end of file.
    int in[2];
    int null_fd = open_null();
    if (pipe2(in, O_CLOEXEC) != 0 || null_fd < 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    pid_ = spawn(program_path(program), args, env, in[0], null_fd, null_fd);
    close(in[0]);
    close(null_fd);
    // A pipe holds far more than a test's input: this never blocks.
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "cannot write the input of " << program;
    close(in[1]);
}

// Runs the program with all three streams on the slave side of a new pseudo-terminal; the test
// keeps the master side to read what it prints. If the terminal cannot be had, the failure is
// recorded and the object returned has no program running.
std::unique_ptr<background_program> background_program::on_terminal(const std::string &program,
                                                                    const std::vector<std::string> &args,
                                                                    const env_list &env)
{
    std::unique_ptr<background_program> p(new background_program);
    p->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int slave = -1;
    // The slave can be opened only after grantpt and unlockpt, so the conditions must keep this
    // order. O_NOCTTY keeps the terminal from becoming the test process's controlling one.
    if (p->master_ < 0 || grantpt(p->master_) != 0 || unlockpt(p->master_) != 0 ||
        (slave = open(ptsname(p->master_), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return p;
    }
    p->pid_ = spawn(program_path(program), args, env, slave, slave, slave);
    // With the parent's copy gone, reading the master fails once the program has closed its own,
    // which is how read_terminal notices the end.
    close(slave);
    return p;
}

background_program::~background_program()
{
    end_with(SIGKILL);
    if (master_ >= 0)
        close(master_);
}

/* see harness.h */
bool read_terminal(int master, std::string *seen, const std::string &needle, int seconds, std::size_t from)
{
    // A needle is searched for in all of seen from offset from, so one that arrives split over two
    // reads is still found, and so is one that was read by an earlier call. An empty needle means
    // reading until the program ends. False means that the time ran out, or that the program ended
    // without the needle appearing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (needle.empty() || seen->find(needle, from) == std::string::npos) {
        if (master < 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd p{master, POLLIN, 0};
        // The short wait brings the loop back to the deadline check even when the program prints
        // nothing.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return needle.empty();  // every slave side closed: the program ended
        seen->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool background_program::wait_for_terminal(const std::string &needle, int seconds)
{
    return read_terminal(master_, &seen_, needle, seconds);
}

// Waits without a limit, so sig must be one that ends the program. Returns -1 when nothing is
// running, which makes the destructor's call harmless after an earlier one.
int background_program::end_with(int sig)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, sig);
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return decode_status(wstatus);
}

// ------------------------------------------------------------------ peers

peer_process::~peer_process() { stop(); }

// Success means that the peer has printed "listening on address:port" to its output file, from
// which address_ and port_ are taken. On false no child is left running; if it ended by itself or
// had to be stopped, status_ tells how.
bool peer_process::start(const std::string &program, const std::vector<std::string> &args, const env_list &env,
                         const std::string &log_prefix, int wait_seconds)
{
    // The object holds one child at a time, so an earlier one is ended before its pid is
    // overwritten.
    stop();
    std::string path = program_path(program);
    command_ = describe(path, args);
    out_path_ = log_prefix + ".out";
    err_path_ = log_prefix + ".err";
    status_ = -1;
    address_.clear();
    port_ = 0;

    // Truncating matters on a restart with the same prefix: the old "listening on" line would
    // otherwise be taken for the new peer's.
    int out_fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = open_null();
    if (out_fd < 0 || err_fd < 0 || null_fd < 0) {
        ADD_FAILURE() << "cannot open the logs " << log_prefix << ": " << std::strerror(errno);
        return false;
    }
    pid_ = spawn(path, args, env, null_fd, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    close(null_fd);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return false;
    }

    const std::string marker = "listening on ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out = read_file(out_path_);
        std::size_t at = out.find(marker);
        // The line counts only once its newline is there, because the file may be read while the
        // peer is still writing and a port could be cut short.
        std::size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos) {
            std::string where = out.substr(at + marker.size(), end - at - marker.size());
            std::size_t colon = where.rfind(':');
            if (colon != std::string::npos) {
                address_ = where.substr(0, colon);
                port_ = static_cast<uint16_t>(std::stoi(where.substr(colon + 1)));
                return true;
            }
        }
        int wstatus = 0;
        // A peer that exits before it listens is noticed at once instead of at the deadline. This
        // call has reaped it, so the pid is given up here.
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            status_ = decode_status(wstatus);
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return false;
}

std::string peer_process::stderr_text() const { return err_path_.empty() ? std::string() : read_file(err_path_); }

// Reads the whole log again on each turn, so text written before the call counts too. The check
// comes before the clock, so even a wait of 0 looks once.
bool peer_process::wait_for_stderr(const std::string &needle, int wait_seconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    do {
        if (stderr_text().find(needle) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Asks with SIGTERM, allows 5 s, then uses SIGKILL. It may be called again at any time: with no
// child running it returns the last status.
int peer_process::stop()
{
    if (pid_ <= 0)
        return status_;
    kill(pid_, SIGTERM);
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t got = 0;
    while ((got = waitpid(pid_, &wstatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Zero means that the child was still running at the deadline; after SIGKILL the wait can
    // block, since the signal cannot be caught.
    if (got == 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }
    status_ = decode_status(wstatus);
    pid_ = -1;
    return status_;
}

// Lists the direct children found in one pass over /proc, not their descendants. Without /proc the
// list is empty.
std::vector<int> children_of(int parent, bool with_zombies)
{
    std::vector<int> out;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return out;
    while (dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only entries that are numbers throughout are processes; names such as "self" are passed
        // over.
        if (end == e->d_name || *end != '\0')
            continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: comm may hold blanks, so read after ')'.
        std::size_t close = line.rfind(')');
        // A process that ended after its directory entry was read leaves an empty line, which is
        // skipped here.
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        // State Z is a child that has ended but has not been reaped. From "42 (a b) S 7 ..." the
        // state read is S and the parent 7.
        if (ppid == parent && (with_zombies || state != "Z"))
            out.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return out;
}

}  // namespace k4test

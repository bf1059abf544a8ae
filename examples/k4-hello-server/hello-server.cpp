// k4-hello-server: a small quendel server built on the installed libk4
// alone. It reads its service key from a key file, listens on one TCP
// address, and serves each client in a worker process of its own: it checks
// the client's request (a replayed one included, through a replay cache the
// workers share), answers with the mutual proof (the client's checksum plus
// one), greets the client by name and closes. Every client it accepts or
// refuses is logged on standard error.
//
//     k4-hello-server --keyfile FILE [--listen ADDR:PORT] [--instance INST]
//                     [--realm REALM] [--service NAME] [--replay-cache FILE]
//                     [--replay-entries N] [--deadline SECONDS]
//                     [--max-connections N] [--max-per-address N]
//                     [--replay-cache redis://HOST:PORT|unix:PATH
//                      [--redis-timeout MS] [--redis-user NAME]
//                      [--redis-password-file FILE]]
//     k4-hello-server --version
//
// The service is quendel.INST@REALM: INST is by default the first label of
// this host's name in lower case, REALM the local realm of the realm
// configuration (KRB_CONF, else /etc/krb.conf), the port that of quendel/tcp
// in the services file (KRB_SERVICES, else the system's). A client's whole
// exchange must end within the deadline (10 s); connections over the caps
// (256 in all, 16 from one address) are closed at once. Exit status 1 when
// the server cannot start, with one line on standard error saying why.
//
// With --replay-cache redis://... (a build with libk4redis, which defines
// K4_HELLO_REDIS) the replay cache is one that every server of the service
// shares in Redis, on any number of hosts; a request Redis cannot answer
// for in time is refused, and the log says why. Any other --replay-cache is
// the file of the one-host cache the workers share.
#include <k4/krb.h>
#include <k4/server.h>
#include <k4/version.h>
#include <k4/wipe.h>
#ifdef K4_HELLO_REDIS
#include <k4/redis_cache.h>
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// The kernel's queue of connections not yet accepted: the server accepts
// as fast as they come, so this only has to cover a burst.
constexpr int BACKLOG = 128;

int fail(const std::string &what, const std::string &detail)
{
    std::fprintf(stderr, "k4-hello-server: %s: %s\n", what.c_str(), detail.c_str());
    return 1;
}

void log_line(const std::string &line)
{
    std::fprintf(stderr, "k4-hello-server: %s\n", line.c_str());
    std::fflush(stderr);
}

// A text from the network as the log and the greeting show it: every byte
// outside printable ASCII, and the backslash, as \xNN.
std::string printable(const char *s)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; ++p) {
        if (*p >= 0x20 && *p < 0x7f && *p != '\\') {
            out += static_cast<char>(*p);
        } else {
            out += "\\x";
            out += digits[*p >> 4];
            out += digits[*p & 15];
        }
    }
    return out;
}

std::string principal(const k4::AUTH_DAT &ad)
{
    std::string who = printable(ad.pname);
    if (ad.pinst[0] != '\0') {
        who += '.';
        who += printable(ad.pinst);
    }
    who += '@';
    who += printable(ad.prealm);
    return who;
}

std::string endpoint(const ::sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The library's record of an address: the same bytes, field by field.
k4::sockaddr_in k4_address(const ::sockaddr_in &a)
{
    k4::sockaddr_in out{};
    out.sin_family = k4::K4_AF_INET;
    out.sin_port = a.sin_port;
    std::memcpy(&out.sin_addr.s_addr, &a.sin_addr.s_addr, 4);
    return out;
}

struct settings {
    const char *keyfile = nullptr;
    const char *listen = nullptr;
    const char *service = "quendel";
    std::string instance;
    std::string realm;
    std::string replay_cache;  // a file, by default the key file's name and ".replay"; or Redis's address
    const char *redis_timeout = nullptr;
    const char *redis_user = nullptr;
    const char *redis_password_file = nullptr;
    long replay_entries = static_cast<long>(k4::K4_REPLAY_DEFAULT_LIMIT);
    long deadline = 10;  // seconds for a client's whole exchange
    long max_connections = 256;
    long max_per_address = 16;
};

#ifdef K4_HELLO_REDIS
// The shared cache in use (null: the library's own, in this process), whose
// reason for a refusal the log gives.
k4::redis_cache *shared_cache = nullptr;
#endif

// A refusal as the log shows it: the code, its text and, when the shared
// cache could not answer, why.
std::string refusal(int status)
{
    std::string text = "code " + std::to_string(status) + " (" + k4::krb_server_err_text(status) + ")";
#ifdef K4_HELLO_REDIS
    if (status == k4::K4_REPLAY_UNAVAILABLE && shared_cache != nullptr)
        text += ": " + std::string(k4::krb_redis_why(shared_cache));
#endif
    return text;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: k4-hello-server --keyfile FILE [--listen ADDR:PORT] [--instance INST]\n"
                 "                       [--realm REALM] [--service NAME] [--replay-cache FILE]\n"
                 "                       [--replay-entries N] [--deadline SECONDS] [--max-connections N]\n"
                 "                       [--max-per-address N]\n"
                 "                       [--replay-cache redis://HOST:PORT|unix:PATH\n"
                 "                        [--redis-timeout MS] [--redis-user NAME]\n"
                 "                        [--redis-password-file FILE]]\n"
                 "       k4-hello-server --version\n");
    return 1;
}

// A whole decimal number from min to max.
bool number(const char *text, long min, long max, long *out)
{
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno != 0 || n < min || n > max)
        return false;
    *out = n;
    return true;
}

// The options into *s; false on anything it does not know.
bool parse_options(int argc, char **argv, settings *s)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *value = argv[++i];
        if (arg == "--keyfile")
            s->keyfile = value;
        else if (arg == "--listen")
            s->listen = value;
        else if (arg == "--instance")
            s->instance = value;
        else if (arg == "--realm")
            s->realm = value;
        else if (arg == "--service")
            s->service = value;
        else if (arg == "--replay-cache")
            s->replay_cache = value;
        else if (arg == "--redis-timeout")
            s->redis_timeout = value;
        else if (arg == "--redis-user")
            s->redis_user = value;
        else if (arg == "--redis-password-file")
            s->redis_password_file = value;
        else if (!(arg == "--deadline" && number(value, 1, 3600, &s->deadline)) &&
                 !(arg == "--max-connections" && number(value, 1, 100000, &s->max_connections)) &&
                 !(arg == "--max-per-address" && number(value, 1, 100000, &s->max_per_address)) &&
                 !(arg == "--replay-entries" && number(value, 1, 1L << 28, &s->replay_entries)))
            return false;
    }
    return s->keyfile != nullptr;
}

// ADDR:PORT (port 0: one the system picks), or the port of quendel/tcp on
// every address when text is null.
bool listen_address(const char *text, ::sockaddr_in *a)
{
    std::memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    if (text == nullptr) {
        k4::servent *sp = k4::getservbyname("quendel", "tcp");
        if (sp == nullptr)
            return false;
        a->sin_port = static_cast<uint16_t>(sp->s_port);
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    const char *colon = std::strrchr(text, ':');
    if (colon == nullptr)
        return false;
    std::string host(text, colon);
    long port = 0;
    if (!number(colon + 1, 0, 65535, &port))
        return false;
    a->sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1;
}

// ------------------------------------------------------------- one client

// The worker's connection and whether its deadline has passed. When it
// passes, the connection is shut: whatever read or write the library is in
// returns at once, and the worker goes on to wipe and log as for any
// client that went away.
int worker_fd = -1;
volatile std::sig_atomic_t deadline_passed = 0;

void on_deadline(int)
{
    deadline_passed = 1;
    ::shutdown(worker_fd, SHUT_RDWR);
}

// Why the exchange ended early, for the log: the deadline or nothing.
std::string late(long deadline)
{
    return deadline_passed ? ": no whole exchange within " + std::to_string(deadline) + " s (--deadline)" : "";
}

// One client: its request checked, the proof and the greeting sent.
void serve(int fd, const ::sockaddr_in &peer, const k4::service_key &key, long deadline)
{
    std::string who_is = endpoint(peer);
    ::sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(fd, reinterpret_cast<::sockaddr *>(&self), &len) != 0) {
        log_line(who_is + " dropped: getsockname: " + std::strerror(errno));
        return;
    }
    k4::sockaddr_in faddr = k4_address(peer), laddr = k4_address(self);

    k4::KTEXT_ST request;
    k4::AUTH_DAT ad;
    k4::des_key_schedule schedule;
    char version[k4::K4_VERSION_LEN + 1] = "";
    int status = k4::krb_recvauth(k4::K4_OPT_MUTUAL, fd, &request, &key, &faddr, &laddr, &ad, schedule, version);
    // Nothing more is sealed on this connection: the keys have served.
    k4::krb_wipe(ad.session, sizeof ad.session);
    k4::krb_wipe(schedule, sizeof schedule);
    if (status != k4::KSUCCESS) {
        log_line(who_is + " refused: " + refusal(status) + late(deadline));
        return;
    }
    log_line(who_is + " authenticated " + principal(ad) + ", version " + printable(version) +
             ", checksum=" + std::to_string(static_cast<int32_t>(ad.checksum)));
    std::string greeting = "Hello " + principal(ad) + ", you are authenticated.";
    if (k4::krb_net_write(fd, greeting.data(), static_cast<int>(greeting.size())) != static_cast<int>(greeting.size()))
        log_line(who_is + " did not take the greeting: " + std::strerror(errno) + late(deadline));
}

// The worker's whole life: the client served within the deadline, then its
// copy of the service's key wiped.
[[noreturn]] void work(int fd, const ::sockaddr_in &peer, k4::service_key *key, long deadline)
{
    for (int sig : {SIGTERM, SIGINT, SIGCHLD})
        std::signal(sig, SIG_DFL);
    worker_fd = fd;
    struct sigaction sa {};
    sa.sa_handler = on_deadline;
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(static_cast<unsigned>(deadline));
    serve(fd, peer, *key, deadline);
    ::close(fd);
    k4::krb_wipe(key, sizeof *key);
#ifdef K4_HELLO_REDIS
    // Its connection to Redis is its own: Redis closes it first, so that it
    // holds none of this host's ports once the worker is gone.
    k4::krb_redis_close(shared_cache);
#endif
    ::_exit(0);
}

// ------------------------------------------------------------ the workers

// The workers alive: the address each serves, and how many serve each.
struct workers {
    std::map<pid_t, uint32_t> address_of;
    std::map<uint32_t, long> per_address;
};

// A signal's byte on this pipe wakes the accepting loop, which then reaps
// the workers that ended or stops.
int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int sig)
{
    int saved = errno;
    if (sig != SIGCHLD)
        stop_requested = 1;
    char b = 0;
    ssize_t n = ::write(wake_pipe[1], &b, 1);
    (void)n;
    errno = saved;
}

bool catch_signals()
{
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGCHLD, SIGTERM, SIGINT})
        if (::sigaction(sig, &sa, nullptr) != 0)
            return false;
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void reap(workers *w)
{
    char drain[64];
    while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        auto it = w->address_of.find(pid);
        if (it == w->address_of.end())
            continue;
        if (--w->per_address[it->second] == 0)
            w->per_address.erase(it->second);
        w->address_of.erase(it);
    }
}

// Why a connection from `peer` is not served, or "" when it is.
std::string over_cap(const workers &w, const settings &s, const ::sockaddr_in &peer)
{
    if (static_cast<long>(w.address_of.size()) >= s.max_connections)
        return std::to_string(s.max_connections) + " connections already, the most --max-connections allows";
    auto it = w.per_address.find(peer.sin_addr.s_addr);
    if (it != w.per_address.end() && it->second >= s.max_per_address) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        return std::to_string(s.max_per_address) + " connections from " + text +
               " already, the most --max-per-address allows";
    }
    return "";
}

// Accepts one connection and hands it to a worker of its own.
void accept_one(int server, const settings &s, k4::service_key *key, workers *w)
{
    ::sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(server, reinterpret_cast<::sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK)
            log_line(std::string("accept: ") + std::strerror(errno));
        return;
    }
    std::string refusal = over_cap(*w, s, peer);
    if (!refusal.empty()) {
        log_line(endpoint(peer) + " refused: " + refusal);
        ::close(fd);
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(server);
        ::close(wake_pipe[0]);
        ::close(wake_pipe[1]);
        work(fd, peer, key, s.deadline);
    }
    ::close(fd);
    if (pid < 0) {
        log_line(endpoint(peer) + " dropped: fork: " + std::strerror(errno));
        return;
    }
    w->address_of[pid] = peer.sin_addr.s_addr;
    ++w->per_address[peer.sin_addr.s_addr];
}

// Accepts until a stop is asked for; then ends the workers still serving.
int run(int server, const settings &s, k4::service_key *key)
{
    workers w;
    while (stop_requested == 0) {
        ::pollfd p[2] = {{server, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno != EINTR)
                return fail("poll", std::strerror(errno));
            continue;
        }
        if (p[1].revents != 0)
            reap(&w);
        if (stop_requested == 0 && (p[0].revents & POLLIN) != 0)
            accept_one(server, s, key, &w);
    }
    for (const auto &[pid, address] : w.address_of)
        ::kill(pid, SIGTERM);
    while (::wait(nullptr) > 0 || errno == EINTR) {
    }
    return 0;
}

// A file's permission bits as chmod takes them.
std::string octal(uint32_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the key file is not taken: what is wrong with it, and what mends it.
// Whoever can write the file chooses the service's key, and whoever can
// read it can forge a ticket for any client.
std::string key_file_fault(const settings &s, const k4::key_file_check &c, const std::string &principal_name)
{
    std::string file = s.keyfile, chmod = "chmod 600 " + file;
    switch (c.fault) {
    case k4::K4_KEY_FILE_FIFO:
        return "a FIFO, not a key file: name the regular file that holds the key";
    case k4::K4_KEY_FILE_DIRECTORY:
        return "a directory, not a key file: name the regular file that holds the key";
    case k4::K4_KEY_FILE_DEVICE:
        return "a device, not a key file: name the regular file that holds the key";
    case k4::K4_KEY_FILE_NOT_REGULAR:
        return "not a regular file: name the regular file that holds the key";
    case k4::K4_KEY_FILE_TOO_LARGE:
        return "larger than 1 MiB, which no key file is: name the file that holds the key";
    case k4::K4_KEY_FILE_OTHER_OWNER:
        return "owned by user " + std::to_string(c.owner) + ", neither this server's user (" + std::to_string(c.user) +
               ") nor root: that user chooses the service's key; chown " + std::to_string(c.user) + " " + file +
               " and " + chmod;
    case k4::K4_KEY_FILE_WRITABLE:
        return "mode " + octal(c.mode) +
               " lets others than its owner write it, and so choose the service's key: " + chmod;
    case k4::K4_KEY_FILE_READABLE:
        return "mode " + octal(c.mode) + " lets everyone read the service's key, and forge tickets with it: " + chmod;
    case k4::K4_KEY_FILE_BAD_LINE:
        return "not NAME INSTANCE REALM KVNO HEXKEY (16 hex digits)";
    case k4::K4_KEY_FILE_EVEN_PARITY:
        return "the key of " + principal_name +
               " has a byte of even parity, which DES refuses: write the key as the KDC's database should hold it, "
               "with an odd number of 1 bits in every byte";
    case k4::K4_KEY_FILE_WEAK_KEY:
        return "the key of " + principal_name +
               " is a weak DES key: choose another key, here and in the KDC's database";
    }
    return std::string("cannot read the key of ") + principal_name + ": " + std::strerror(errno);
}

// The service's key from the key file; 0, or the exit status after saying
// why there is none.
int read_key(const settings &s, k4::service_key *key)
{
    k4::key_file_check check{};
    errno = 0;
    int status =
        k4::read_service_key_checked(s.service, s.instance.c_str(), s.realm.c_str(), 0, s.keyfile, key, &check);
    std::string principal_name = std::string(s.service) + "." + s.instance + "@" + s.realm;
    if (status == k4::KSUCCESS) {
        if (check.group_readable)
            log_line(std::string("warning: ") + s.keyfile + ": mode " + octal(check.mode) +
                     " lets its group read the service's key; make it the server's alone: chmod 600 " + s.keyfile);
        return 0;
    }
    if (status == k4::KDC_PR_UNKNOWN)
        return fail(s.keyfile, "no key for " + principal_name + " (check --instance and --realm)");
    std::string where = s.keyfile;
    if (check.line > 0)
        where += ":" + std::to_string(check.line);
    return fail(where, key_file_fault(s, check, principal_name));
}

// The replay cache in Redis, which every server of the service shares: 0,
// or 1 with the reason on standard error. Each worker makes its own
// connection on its first check.
int use_redis_cache(const settings &s)
{
    std::string option = "--replay-cache " + s.replay_cache;
#ifdef K4_HELLO_REDIS
    k4::redis_cache_settings rs;
    rs.address = s.replay_cache.c_str();
    rs.service = s.service;
    rs.instance = s.instance.c_str();
    rs.realm = s.realm.c_str();
    rs.user = s.redis_user;
    rs.password_file = s.redis_password_file;
    if (s.redis_timeout != nullptr) {
        char *end = nullptr;
        long ms = std::strtol(s.redis_timeout, &end, 10);
        if (*s.redis_timeout < '0' || *s.redis_timeout > '9' || *end != '\0' || ms < 1 || ms > 60000)
            return fail(std::string("--redis-timeout ") + s.redis_timeout, "the deadline is from 1 to 60000 ms");
        rs.timeout_ms = static_cast<int>(ms);
    }
    char why[k4::K4_REDIS_WHY_LEN];
    if (k4::krb_redis_open(&rs, &shared_cache, why, sizeof why) != k4::KSUCCESS)
        return fail(option, why);
    if (why[0] != '\0')
        log_line(std::string("warning: ") + why);
    if (k4::krb_redis_ping(shared_cache) != k4::KSUCCESS)
        log_line(std::string("warning: replay cache ") + k4::krb_redis_why(shared_cache) +
                 "; every request is refused until Redis answers");
    k4::krb_set_replay_cache(k4::krb_redis_check, shared_cache);
    return 0;
#else
    return fail(option, "this build has no Redis replay cache: build it with libk4redis (libk4redis-dev)");
#endif
}

// The replay cache every worker consults, opened before any is forked: a
// request one worker accepted is refused by all the others, and by this
// server after a restart, as the file stays. 0, or the exit status after
// saying why there is none.
int use_file_cache(const settings &s)
{
    std::string path = s.replay_cache.empty() ? std::string(s.keyfile) + ".replay" : s.replay_cache;
    k4::replay_file *cache = nullptr;
    errno = 0;
    if (k4::krb_replay_file_open(path.c_str(), static_cast<std::size_t>(s.replay_entries), &cache) != k4::KSUCCESS)
        return fail(path, std::string("cannot open the replay cache") + (errno != 0 ? ": " : "") +
                              (errno != 0 ? std::strerror(errno) : "") +
                              " (it must be a regular file of this server's user that only it may write, made by "
                              "this server; name another with --replay-cache FILE)");
    k4::krb_set_replay_cache(k4::krb_replay_file_check, cache);
    return 0;
}

// Whether --replay-cache names Redis: its addresses are URLs or
// unix:PATH (a file of such a name is given as ./unix:NAME).
bool names_redis(const std::string &replay_cache)
{
    return replay_cache.find("://") != std::string::npos || replay_cache.rfind("unix:", 0) == 0;
}

// The listening socket, or -1 after saying why there is none.
int listen_on(const settings &s)
{
    ::sockaddr_in addr{};
    if (!listen_address(s.listen, &addr)) {
        fail(s.listen ? s.listen : "quendel/tcp",
             s.listen ? "the address to listen on is ADDR:PORT, a dotted quad and a port (0: any free one)"
                      : "unknown service: add quendel/tcp to the services file, or give --listen ADDR:PORT");
        return -1;
    }
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (server < 0 || ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(server, reinterpret_cast<::sockaddr *>(&addr), sizeof addr) != 0 || ::listen(server, BACKLOG) != 0) {
        fail("cannot listen on " + endpoint(addr), std::strerror(errno));
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(server, reinterpret_cast<::sockaddr *>(&addr), &len);
    std::printf("listening on %s\n", endpoint(addr).c_str());
    std::fflush(stdout);
    return server;
}

}  // namespace

int main(int argc, char **argv)
{
    settings s;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("k4-hello-server %s\n", K4_SUITE_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!parse_options(argc, argv, &s))
        return usage();
    if (s.realm.empty()) {
        char realm[k4::REALM_SZ];
        if (k4::krb_get_lrealm(realm, 1) != k4::KSUCCESS)
            return fail("no local realm", "name it with --realm, or set it in the realm configuration");
        s.realm = realm;
    }
    if (s.instance.empty()) {
        char host[256] = "";
        if (::gethostname(host, sizeof host - 1) != 0)
            return fail("gethostname", std::strerror(errno));
        s.instance = k4::krb_get_phost(host);
    }
    // Redis's settings are checked before anything else; the file cache,
    // named after the key file by default, is opened once the key is read.
    bool redis = names_redis(s.replay_cache);
    if (!redis && (s.redis_timeout || s.redis_user || s.redis_password_file))
        return fail("--redis-timeout, --redis-user, --redis-password-file", "they need --replay-cache redis://...");
    if (redis && use_redis_cache(s) != 0)
        return 1;
    k4::service_key key;
    if (int status = read_key(s, &key); status != 0)
        return status;
    if (!redis && use_file_cache(s) != 0)
        return 1;
    if (!catch_signals())
        return fail("cannot catch signals", std::strerror(errno));
    int server = listen_on(s);
    if (server < 0)
        return 1;
    int status = run(server, s, &key);
    k4::krb_wipe(&key, sizeof key);
    return status;
}

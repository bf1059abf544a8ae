// k4-hello-server: a small quendel server built on the installed libk4
// alone. It reads its service key from a key file, listens on one TCP
// address, and serves one client at a time: it checks the client's request
// (a replayed one included), answers with the mutual proof (the client's
// checksum plus one), greets the client by name and closes. Every client it
// accepts or refuses is logged on standard error.
//
//     k4-hello-server --keyfile FILE [--listen ADDR:PORT] [--instance INST]
//                     [--realm REALM] [--service NAME]
//                     [--replay-cache redis://HOST:PORT|unix:PATH
//                      [--redis-timeout MS] [--redis-user NAME]
//                      [--redis-password-file FILE]]
//     k4-hello-server --version
//
// The service is quendel.INST@REALM: INST is by default the first label of
// this host's name in lower case, REALM the local realm of the realm
// configuration (KRB_CONF, else /etc/krb.conf), the port that of quendel/tcp
// in the services file (KRB_SERVICES, else the system's). A client that
// sends nothing for 10 seconds is dropped. Exit status 1 when the server
// cannot start, with one line on standard error saying why.
//
// With --replay-cache redis://... (a build with libk4redis, which defines
// K4_HELLO_REDIS) the replay cache is one that every server of the service
// shares in Redis, on any number of hosts; a request Redis cannot answer
// for in time is refused, and the log says why.
#include <k4/krb.h>
#include <k4/server.h>
#include <k4/version.h>
#include <k4/wipe.h>
#ifdef K4_HELLO_REDIS
#include <k4/redis_cache.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int READ_TIMEOUT_S = 10;
constexpr int BACKLOG = 16;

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
    const char *replay_cache = nullptr;  // redis://HOST:PORT or unix:PATH
    const char *redis_timeout = nullptr;
    const char *redis_user = nullptr;
    const char *redis_password_file = nullptr;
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
                 "                       [--realm REALM] [--service NAME]\n"
                 "                       [--replay-cache redis://HOST:PORT|unix:PATH\n"
                 "                        [--redis-timeout MS] [--redis-user NAME]\n"
                 "                        [--redis-password-file FILE]]\n"
                 "       k4-hello-server --version\n");
    return 1;
}

// ADDR:PORT, or the port of quendel/tcp on every address when text is null.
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
    char *end = nullptr;
    unsigned long port = std::strtoul(colon + 1, &end, 10);
    if (colon[1] < '0' || colon[1] > '9' || *end != '\0' || port < 1 || port > 65535)
        return false;
    a->sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1;
}

// One client: its request checked, the proof and the greeting sent.
void serve(int fd, const ::sockaddr_in &peer, const k4::service_key &key)
{
    std::string who_is = endpoint(peer);
    ::timeval limit{READ_TIMEOUT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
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
        log_line(who_is + " refused: " + refusal(status));
        return;
    }
    log_line(who_is + " authenticated " + principal(ad) + ", version " + printable(version) +
             ", checksum=" + std::to_string(static_cast<int32_t>(ad.checksum)));
    std::string greeting = "Hello " + principal(ad) + ", you are authenticated.";
    if (k4::krb_net_write(fd, greeting.data(), static_cast<int>(greeting.size())) != static_cast<int>(greeting.size()))
        log_line(who_is + " did not take the greeting: " + std::strerror(errno));
}

// Puts the replay cache of the settings in place of the library's own: 0,
// or 1 with the reason on standard error.
int use_replay_cache(const settings &s)
{
    if (s.replay_cache == nullptr)
        return (s.redis_timeout || s.redis_user || s.redis_password_file)
                   ? fail("--redis-timeout, --redis-user, --redis-password-file",
                          "they need --replay-cache redis://...")
                   : 0;
    std::string option = std::string("--replay-cache ") + s.replay_cache;
#ifdef K4_HELLO_REDIS
    k4::redis_cache_settings rs;
    rs.address = s.replay_cache;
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

}  // namespace

int main(int argc, char **argv)
{
    settings s;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("k4-hello-server %s\n", K4_SUITE_VERSION_TEXT);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *value = argv[++i];
        if (arg == "--keyfile")
            s.keyfile = value;
        else if (arg == "--listen")
            s.listen = value;
        else if (arg == "--instance")
            s.instance = value;
        else if (arg == "--realm")
            s.realm = value;
        else if (arg == "--service")
            s.service = value;
        else if (arg == "--replay-cache")
            s.replay_cache = value;
        else if (arg == "--redis-timeout")
            s.redis_timeout = value;
        else if (arg == "--redis-user")
            s.redis_user = value;
        else if (arg == "--redis-password-file")
            s.redis_password_file = value;
        else
            return usage();
    }
    if (s.keyfile == nullptr)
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

    if (use_replay_cache(s) != 0)
        return 1;

    // The key file holds secrets: no one but the server's user should read it.
    struct stat st {};
    if (::stat(s.keyfile, &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        log_line(std::string("warning: others can read ") + s.keyfile + "; make it the server's alone (chmod 600)");
    k4::service_key key;
    int line = 0;
    errno = 0;
    int status = k4::read_service_key(s.service, s.instance.c_str(), s.realm.c_str(), 0, s.keyfile, &key, &line);
    if (status != k4::KSUCCESS) {
        std::string principal_name = std::string(s.service) + "." + s.instance + "@" + s.realm;
        if (status == k4::KDC_PR_UNKNOWN)
            return fail(s.keyfile, "no key for " + principal_name + " (check --instance and --realm)");
        if (line > 0)
            return fail(std::string(s.keyfile) + ":" + std::to_string(line),
                        "not NAME INSTANCE REALM KVNO HEXKEY (16 hex digits)");
        return fail(s.keyfile, std::string("cannot read the key of ") + principal_name + ": " +
                                   (errno != 0 ? std::strerror(errno) : k4::krb_err_text(status)));
    }

    ::sockaddr_in addr{};
    if (!listen_address(s.listen, &addr))
        return fail(s.listen ? s.listen : "quendel/tcp",
                    s.listen ? "the address to listen on is ADDR:PORT, a dotted quad and a port"
                             : "unknown service: add quendel/tcp to the services file, or give --listen ADDR:PORT");
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (server < 0 || ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(server, reinterpret_cast<::sockaddr *>(&addr), sizeof addr) != 0 || ::listen(server, BACKLOG) != 0)
        return fail("cannot listen on " + endpoint(addr), std::strerror(errno));
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("listening on %s\n", endpoint(addr).c_str());
    std::fflush(stdout);

    for (;;) {
        ::sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(server, reinterpret_cast<::sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED)
                log_line(std::string("accept: ") + std::strerror(errno));
            continue;
        }
        serve(fd, peer, key);
        ::close(fd);
    }
}

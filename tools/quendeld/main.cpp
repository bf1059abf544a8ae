// quendeld: the test quendel server. Reads its service key, listens on one
// TCP address, and serves each connection in a child of its own (children.h):
// the framing, the request checks and answers of server.cpp, then the reply
// text, shaped by the switches that concern the connection (closing early,
// 1-byte writes), all within one deadline for the whole exchange. Owns what
// is said on a connection; the command line and the listening run are
// peer_main's.
#include "tools/quendeld/server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "tools/common/keydb.h"
#include "tools/common/peer_io.h"
#include "tools/common/peer_main.h"
#include "tools/quendeld/children.h"

namespace quendeld {

namespace {

const char USAGE[] =
    "usage: quendeld --keyfile FILE --listen ADDR:PORT [--wrong-checksum] [--wrong-address]\n"
    "                [--time-offset SECONDS] [--other-order] [--version3] [--type14]\n"
    "                [--priv-length N] [--no-answer] [--close-after-mutual]\n"
    "                [--reply-512] [--reply-with-nul] [--reply-bytewise]\n"
    "                [--timeout SECONDS] [--max-connections N]\n"
    "       quendeld -h|--help\n"
    "       quendeld --version\n";

// The whole exchange of one connection must be over within this long: long
// enough for a client that first waits for several silent KDCs (24 seconds
// each) before it sends its request.
constexpr long long DEFAULT_TIMEOUT_S = 120;
constexpr long long DEFAULT_MAX_CONNECTIONS = 16;
constexpr int BYTEWISE_PAUSE_MS = 20;

using deadline = std::chrono::steady_clock::time_point;

using peers::log_line;

struct settings {
    std::string keyfile;
    bool have_listen = false;
    ::sockaddr_in listen{};
    long long timeout_s = DEFAULT_TIMEOUT_S;
    long long max_connections = DEFAULT_MAX_CONNECTIONS;
    server_switches sw;
};

settings parse_options(int argc, char **argv)
{
    settings s;
    const std::vector<peers::peer_option> options = {
        peers::text_option("keyfile", &s.keyfile),
        peers::listen_option(&s.listen, &s.have_listen),
        peers::flag_option("wrong-checksum", &s.sw.wrong_checksum),
        peers::flag_option("wrong-address", &s.sw.wrong_address),
        peers::number_option("time-offset", -2147483647LL, 2147483647LL, &s.sw.time_offset),
        peers::flag_option("other-order", &s.sw.other_order),
        peers::flag_option("version3", &s.sw.version3),
        peers::flag_option("type14", &s.sw.type14),
        {"priv-length", true,
         [&s](const char *value) {
             s.sw.have_priv_length = true;
             return peers::parse_number(value, -2147483648LL, 2147483647LL, &s.sw.priv_length) == 0;
         }},
        peers::flag_option("no-answer", &s.sw.no_answer),
        peers::flag_option("close-after-mutual", &s.sw.close_after_mutual),
        peers::flag_option("reply-512", &s.sw.reply_512),
        peers::flag_option("reply-with-nul", &s.sw.reply_with_nul),
        peers::flag_option("reply-bytewise", &s.sw.reply_bytewise),
        peers::number_option("timeout", 1, 86400, &s.timeout_s),
        peers::number_option("max-connections", 1, 1000, &s.max_connections),
    };
    peers::parse_peer_options(argc, argv, options);
    if (s.keyfile.empty() || !s.have_listen)
        peers::usage_error("--keyfile FILE and --listen ADDR:PORT are both needed");
    return s;
}

peers::endpoint endpoint_of(const ::sockaddr_in &a)
{
    peers::endpoint e{};
    std::memcpy(e.address.data(), &a.sin_addr, 4);
    std::memcpy(e.port.data(), &a.sin_port, 2);
    return e;
}

int send_reply(int fd, const peers::bytes &text, bool bytewise, deadline end)
{
    if (!bytewise)
        return peers::write_all(fd, text.data(), text.size());
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (std::size_t i = 0; i < text.size(); i++) {
        if (i > 0 && (peers::ms_until(end) <= BYTEWISE_PAUSE_MS || peers::pause_ms(BYTEWISE_PAUSE_MS) != 0))
            return -1;
        if (peers::write_all(fd, &text[i], 1) != 0)
            return -1;
    }
    return 0;
}

// Why `what` did not arrive: the client closed after `got` bytes, or (got
// -1) the deadline passed or the connection failed.
void log_missing(const std::string &peer, const char *what, long got, std::size_t want, const settings &s, deadline end)
{
    if (got >= 0)
        peers::log_line("%s refused: the %s did not arrive (%ld of %zu bytes)", peer.c_str(), what, got, want);
    else if (peers::ms_until(end) == 0)
        peers::log_line("%s refused: the %s did not arrive within the %lld-second deadline", peer.c_str(), what,
                        s.timeout_s);
    else
        peers::log_line("%s refused: the %s did not arrive: %s", peer.c_str(), what, std::strerror(errno));
}

// The framing and the request it announces, all before `end`. False, with
// the refusal logged, when either did not come whole or the framing is bad.
bool read_request(int fd, const std::string &peer, const settings &s, deadline end, std::string *version,
                  peers::bytes *req)
{
    unsigned char head[peers::FRAMING_HEAD];
    long got = peers::read_exact(fd, head, sizeof head, peers::ms_until(end));
    int32_t length = 0;
    if (got == 0) {
        // No fault of a request: a client connects before it asks the KDC
        // for its ticket, and closes when that fails.
        peers::log_line("%s closed the connection without sending anything", peer.c_str());
        return false;
    }
    if (got != static_cast<long>(sizeof head)) {
        log_missing(peer, "framing", got, sizeof head, s, end);
        return false;
    }
    if (peers::parse_framing_head(head, version, &length) != 0) {
        peers::log_line("%s refused: the framing does not start with AUTHV0.1", peer.c_str());
        return false;
    }
    if (length <= 0 || length > static_cast<int32_t>(peers::MESSAGE_CAP)) {
        peers::log_line("%s refused: request length %d outside 1 to %zu", peer.c_str(), static_cast<int>(length),
                        peers::MESSAGE_CAP);
        return false;
    }
    req->assign(static_cast<std::size_t>(length), 0);
    got = peers::read_exact(fd, req->data(), req->size(), peers::ms_until(end));
    if (got != length) {
        log_missing(peer, "request", got, req->size(), s, end);
        return false;
    }
    return true;
}

// What follows an accepted request: the mutual answer, then the reply text,
// each as the switches shape it.
void answer_client(int fd, const std::string &peer, const authenticated &who, const peers::endpoint &remote,
                   const ::timeval &now, const settings &s, deadline end)
{
    const server_switches &sw = s.sw;
    if (sw.no_answer) {
        peers::log_line("%s closed without answering (no-answer)", peer.c_str());
        return;
    }
    ::sockaddr_in self_addr{};
    socklen_t len = sizeof self_addr;
    ::getsockname(fd, reinterpret_cast<::sockaddr *>(&self_addr), &len);
    peers::bytes answer;
    if (mutual_answer(who, endpoint_of(self_addr), remote, static_cast<uint32_t>(now.tv_sec),
                      static_cast<uint32_t>(now.tv_usec), sw, &answer) != 0 ||
        peers::write_all(fd, answer.data(), answer.size()) != 0) {
        peers::log_line("%s cannot send the mutual answer", peer.c_str());
        return;
    }
    if (sw.close_after_mutual || answer.size() == 4) {
        peers::log_line("%s closed after the mutual answer", peer.c_str());
        return;
    }
    if (send_reply(fd, reply_text(who, sw), sw.reply_bytewise, end) != 0)
        peers::log_line("%s cannot send the reply", peer.c_str());
}

// One connection, from the framing to the reply, all before `end`. Every
// refusal is logged and ends the connection with nothing sent.
void serve_one(int fd, const ::sockaddr_in &peer_addr, const peers::key_entry &key, const settings &s, deadline end)
{
    std::string peer = peers::endpoint_text(peer_addr);
    std::string version;
    peers::bytes req;
    if (!read_request(fd, peer, s, end, &version, &req))
        return;

    ::timeval now{};
    ::gettimeofday(&now, nullptr);
    peers::endpoint remote = endpoint_of(peer_addr);
    authenticated who{};
    int status = check_request(key, req.data(), req.size(), remote.address, static_cast<uint32_t>(now.tv_sec), &who);
    if (status != 0) {
        peers::log_line("%s refused: code %d (%s)", peer.c_str(), status,
                        peers::code_text(static_cast<uint32_t>(status)).c_str());
        return;
    }
    std::string client = peers::principal_text(who.name, who.instance, who.realm);
    // The checksum as the client meant it, a signed number, so a test sees how
    // the client read its argument.
    peers::log_line("%s authenticated %s, version %s, checksum=%d", peer.c_str(), client.c_str(),
                    peers::printable(version).c_str(), static_cast<int>(static_cast<int32_t>(who.checksum)));
    answer_client(fd, peer, who, remote, now, s, end);
}

int serve(const settings &s, const peers::key_entry &key)
{
    auto start = [&s] {
        if (start_children(static_cast<int>(s.max_connections)) == 0)
            return 0;
        peers::log_line("cannot watch the children that serve connections: %s", std::strerror(errno));
        return 1;
    };
    int status = peers::run_peer(SOCK_STREAM, s.listen, start, [&](int fd) {
        return serve_in_child(fd, [&](int conn, const ::sockaddr_in &peer) {
            serve_one(conn, peer, key, s, std::chrono::steady_clock::now() + std::chrono::seconds(s.timeout_s));
        });
    });
    end_children();
    return status;
}

// The program, from its command line to its exit status.
int run(int argc, char **argv)
{
    peers::set_program("quendeld", USAGE);
    settings s = parse_options(argc, argv);
    peers::key_db db;
    if (int status = peers::load_peer_keys(s.keyfile, &db); status != 0)
        return status;
    if (db.entries.size() != 1) {
        peers::log_line("%s: must hold exactly one principal, holds %zu", s.keyfile.c_str(), db.entries.size());
        return 1;
    }
    return serve(s, db.entries.front());
}

}  // namespace

}  // namespace quendeld

int main(int argc, char **argv) { return quendeld::run(argc, argv); }

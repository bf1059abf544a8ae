/* see redis_cache.h */
// The one file that speaks to hiredis. Its header brings the host's
// timeval, which the deadline is given in; nothing else of the host is
// used here (the process id is platform's, the password file's checks the
// key files').
#include "redis/redis_cache.h"

#include <hiredis/hiredis.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/process.h"
#include "redis/redis_address.h"
#include "redis/redis_secret.h"
#include "wipe/wipe.h"

namespace k4 {

// The longest deadline: a server whose every request may wait for more than
// a minute on its cache is not what anyone configures on purpose.
constexpr int MAX_TIMEOUT_MS = 60000;
// Seconds an authenticator may be stamped before the mark of Redis's
// memory and still be taken: the time between a client's stamp and the
// server's check, which a second boundary may fall into.
constexpr int32_t MEMORY_GRACE = 1;
// How much of an error's text from Redis goes into the log line.
constexpr std::size_t MAX_ANSWER_SHOWN = 160;

struct redis_cache {
    redis_address address;
    std::string scope;  // "PREFIX:SERVICE.INSTANCE@REALM:", every key's start
    int timeout_ms;
    uint32_t clock_spread;
    std::string user;
    bool has_password;
    redis_password password;
    redisContext *link;  // null until connected, and after a failure
    long link_owner;     // the process that made it
    bool link_used;      // it has carried a command: it may have died since
    bool late;           // the last command failed on its deadline
    bool since_known;    // `since` was read on this connection
    uint32_t since;      // Redis holds every entry accepted from then on (see memory_start)
    char why[K4_REDIS_WHY_LEN];
};

namespace {

void say(char *out, std::size_t cap, const std::string &text)
{
    if (cap == 0)
        return;
    std::size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void refuse(redis_cache *c, const std::string &what)
{
    say(c->why, sizeof c->why, redis_address_text(c->address) + ": " + what);
}

// Redis's bytes as the log may show them: printable ASCII, the rest as \xNN.
std::string shown(const char *p, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n && i < MAX_ANSWER_SHOWN; i++) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            out += "\\x";
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
    }
    if (n > MAX_ANSWER_SHOWN)
        out += "...";
    return out;
}

::timeval deadline(const redis_cache *c)
{
    ::timeval tv{};
    tv.tv_sec = c->timeout_ms / 1000;
    tv.tv_usec = (c->timeout_ms % 1000) * 1000;
    return tv;
}

void drop_link(redis_cache *c)
{
    // A connection inherited from the process that forked this one is left
    // to that process: freeing closes only this process's descriptor, and
    // nothing is sent on it.
    if (c->link != nullptr)
        redisFree(c->link);
    c->link = nullptr;
    c->since_known = false;
}

// Whether the connection's failure was its deadline passing.
bool deadline_passed(const redis_cache *c, int saved_errno)
{
    return c->link != nullptr && c->link->err == REDIS_ERR_IO &&
           (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == ETIMEDOUT ||
            saved_errno == EINPROGRESS);
}

// What the connection met, in words: a deadline passed, or the host's text.
std::string link_failure(const redis_cache *c, int saved_errno)
{
    if (c->link == nullptr)
        return "out of memory";
    if (deadline_passed(c, saved_errno))
        return "no answer within " + std::to_string(c->timeout_ms) + " ms";
    if (c->link->err == REDIS_ERR_EOF)
        return "Redis closed the connection";
    return c->link->errstr;
}

// Sends the n commands at once and reads their n replies into replies:
// true, or false with every reply freed, the connection dropped and the
// reason in c->why. Each command is an array of words, binary-safe.
struct redis_words {
    int count;
    const char *const *words;
    const std::size_t *lengths;
};

bool commands(redis_cache *c, int n, const redis_words *cmds, redisReply **replies)
{
    c->link_used = true;
    errno = 0;
    bool ok = true;
    for (int i = 0; i < n && ok; i++)
        ok = redisAppendCommandArgv(c->link, cmds[i].count, const_cast<const char **>(cmds[i].words),
                                    cmds[i].lengths) == REDIS_OK;
    int got = 0;
    for (; ok && got < n; got++) {
        void *reply = nullptr;
        ok = redisGetReply(c->link, &reply) == REDIS_OK && reply != nullptr;
        replies[got] = static_cast<redisReply *>(reply);
    }
    if (ok)
        return true;
    int saved = errno;
    c->late = deadline_passed(c, saved);
    refuse(c, link_failure(c, saved));
    for (int i = 0; i < got; i++)
        if (replies[i] != nullptr)
            freeReplyObject(replies[i]);
    drop_link(c);
    return false;
}

redisReply *command(redis_cache *c, int argc, const char *const *argv, const std::size_t *lengths)
{
    redis_words one{argc, argv, lengths};
    redisReply *reply = nullptr;
    return commands(c, 1, &one, &reply) ? reply : nullptr;
}

// Logs in with the password file's password: true, or false with the
// connection dropped. Neither the password nor Redis's echo of it (it
// sends none) reaches c->why.
bool log_in(redis_cache *c)
{
    const char *argv[3] = {"AUTH", nullptr, nullptr};
    std::size_t lengths[3] = {4, 0, 0};
    int argc = 1;
    if (!c->user.empty()) {
        argv[argc] = c->user.c_str();
        lengths[argc++] = c->user.size();
    }
    argv[argc] = c->password.text;
    lengths[argc++] = c->password.length;
    redisReply *reply = command(c, argc, argv, lengths);
    if (reply == nullptr)
        return false;
    bool ok = reply->type == REDIS_REPLY_STATUS;
    if (!ok) {
        refuse(c, "Redis refused the login: " +
                      (reply->type == REDIS_REPLY_ERROR ? shown(reply->str, reply->len) : "unexpected answer"));
        drop_link(c);
    }
    freeReplyObject(reply);
    return ok;
}

// Reads (and on a Redis that has none yet, writes) the time from which
// Redis holds every accepted entry: a Redis that restarted without its data
// has forgotten what was accepted before, and an authenticator stamped
// before then may be a replay of one of those. One round trip, on each new
// connection; the first host to find the mark gone writes its own clock.
bool memory_start(redis_cache *c, uint32_t now)
{
    std::string mark = c->scope + "since";
    std::string clock = std::to_string(now);
    const char *set[4] = {"SET", mark.c_str(), clock.c_str(), "NX"};
    std::size_t set_lengths[4] = {3, mark.size(), clock.size(), 2};
    const char *get[2] = {"GET", mark.c_str()};
    std::size_t get_lengths[2] = {3, mark.size()};
    redis_words both[2] = {{4, set, set_lengths}, {2, get, get_lengths}};
    redisReply *replies[2] = {nullptr, nullptr};
    if (!commands(c, 2, both, replies))
        return false;
    const redisReply *since = replies[1];
    bool ok = false;
    if (replies[0]->type == REDIS_REPLY_ERROR) {
        refuse(c, "Redis answered: " + shown(replies[0]->str, replies[0]->len));
    } else if (since->type != REDIS_REPLY_STRING || since->len < 1 || since->len > 10 ||
               std::strspn(since->str, "0123456789") != since->len) {
        refuse(c, "Redis holds no time under " + shown(mark.data(), mark.size()));
    } else {
        c->since = static_cast<uint32_t>(std::stoull(std::string(since->str, since->len)));
        c->since_known = true;
        ok = true;
    }
    freeReplyObject(replies[0]);
    freeReplyObject(replies[1]);
    if (!ok)
        drop_link(c);
    return ok;
}

// A connection of this process's own, logged in: true, or false with the
// reason in c->why. With `now`, also the time Redis's memory starts from,
// read once on each connection (one a ping made has not read it yet).
bool connected(redis_cache *c, const uint32_t *now)
{
    long self = process_id();
    if (c->link != nullptr && c->link_owner != self)
        drop_link(c);
    if (c->link != nullptr)
        return now == nullptr || c->since_known || memory_start(c, *now);
    errno = 0;
    c->link = c->address.unix_socket ? redisConnectUnixWithTimeout(c->address.host.c_str(), deadline(c))
                                     : redisConnectWithTimeout(c->address.host.c_str(), c->address.port, deadline(c));
    int saved = errno;
    if (c->link == nullptr || c->link->err != 0 || redisSetTimeout(c->link, deadline(c)) != REDIS_OK) {
        refuse(c, "cannot connect: " + link_failure(c, saved));
        drop_link(c);
        return false;
    }
    c->link_owner = self;
    c->link_used = false;
    if (c->has_password && !log_in(c))
        return false;
    return now == nullptr || memory_start(c, *now);
}

// The command on a connection of this process's own. A connection that
// served before may have been closed by Redis since (a restart, an idle
// time-out): its failure then says nothing of Redis now, so the command is
// tried once more on a new one. A deadline that passed is not retried.
redisReply *command_anew(redis_cache *c, uint32_t now, int argc, const char *const *argv, const std::size_t *lengths)
{
    if (!connected(c, &now))
        return nullptr;
    bool reused = c->link_used;
    redisReply *reply = command(c, argc, argv, lengths);
    if (reply != nullptr || !reused || c->late)
        return reply;
    c->why[0] = '\0';
    return connected(c, &now) ? command(c, argc, argv, lengths) : nullptr;
}

// Seconds the entry's key must live: until no host of the farm can take
// its authenticator any more, the skew window past its time on the latest
// clock among them.
unsigned long long key_life(const replay_entry *e, uint32_t now, uint32_t spread)
{
    long long ahead = static_cast<long long>(static_cast<int32_t>(e->time_sec - now));
    long long life = ahead + K4_CLOCK_SKEW + static_cast<long long>(spread);
    long long longest = 2LL * K4_CLOCK_SKEW + static_cast<long long>(spread);
    return static_cast<unsigned long long>(life < 1 ? 1 : life > longest ? longest : life);
}

bool settings_refusal(const redis_cache_settings *s, std::string *why)
{
    for (const char *name : {s->service, s->instance, s->realm, s->prefix})
        if (name == nullptr) {
            *why = "the service, instance, realm and key prefix must be given";
            return true;
        }
    if (s->service[0] == '\0' || s->realm[0] == '\0') {
        *why = "the service and realm must not be empty";
        return true;
    }
    // The key names the service as PREFIX:SERVICE.INSTANCE@REALM: one of
    // these marks inside a name would let two services' keys run into each
    // other (quendel.server with no instance is quendel with instance server).
    const struct {
        const char *what, *text, *marks, *shown;
    } names[] = {{"prefix", s->prefix, ":", "':'"},
                 {"service", s->service, ".@:", "'.', '@' or ':'"},
                 {"instance", s->instance, ".@:", "'.', '@' or ':'"},
                 {"realm", s->realm, "@:", "'@' or ':'"}};
    for (const auto &n : names)
        if (std::strpbrk(n.text, n.marks) != nullptr) {
            *why = std::string(n.what) + " " + n.text + ": no " + n.shown + " in it";
            return true;
        }
    if (s->timeout_ms < 1 || s->timeout_ms > MAX_TIMEOUT_MS) {
        *why = "the deadline is from 1 to " + std::to_string(MAX_TIMEOUT_MS) + " ms";
        return true;
    }
    if (s->user != nullptr && s->password_file == nullptr) {
        *why = "a Redis user logs in with a password: give its password file too";
        return true;
    }
    if (s->clock_spread > static_cast<uint32_t>(K4_CLOCK_SKEW) * 12) {
        *why = "the clock spread is at most " + std::to_string(K4_CLOCK_SKEW * 12) + " seconds";
        return true;
    }
    return false;
}

// Asks Redis to close the connection (QUIT) and waits, within the deadline,
// until it has: the side that closes first keeps the connection's TIME_WAIT
// for a minute, and on this host it would hold one of the ports towards
// Redis, of which a server that connects for each client has only some
// 28,000, a few hundred clients a second.
void let_redis_close(redis_cache *c)
{
    const char *argv[1] = {"QUIT"};
    std::size_t lengths[1] = {4};
    redisReply *reply = command(c, 1, argv, lengths);
    if (reply == nullptr)
        return;
    freeReplyObject(reply);
    void *more = nullptr;
    if (redisGetReply(c->link, &more) == REDIS_OK && more != nullptr)
        freeReplyObject(more);
}

}  // namespace

/* see redis_cache.h */
int krb_redis_open(const redis_cache_settings *settings, redis_cache **out, char *why, std::size_t why_len)
{
    say(why, why_len, "");
    std::string reason;
    redis_address address;
    if (settings_refusal(settings, &reason) || !parse_redis_address(settings->address, &address, &reason)) {
        say(why, why_len, reason);
        return KFAILURE;
    }
    auto *c = new (std::nothrow) redis_cache{};
    if (c == nullptr) {
        say(why, why_len, "out of memory");
        return KFAILURE;
    }
    c->address = address;
    c->scope = std::string(settings->prefix) + ":" + settings->service +
               (settings->instance[0] != '\0' ? std::string(".") + settings->instance : std::string()) + "@" +
               settings->realm + ":";
    c->timeout_ms = settings->timeout_ms;
    c->clock_spread = settings->clock_spread;
    c->user = settings->user != nullptr ? settings->user : "";
    c->has_password = settings->password_file != nullptr;
    std::string warning;
    if (c->has_password && !read_redis_password(settings->password_file, &c->password, &reason, &warning)) {
        say(why, why_len, reason);
        delete c;
        return KFAILURE;
    }
    say(why, why_len, warning);
    *out = c;
    return KSUCCESS;
}

/* see redis_cache.h */
int krb_redis_check(const replay_entry *entry, uint32_t now, void *cache)
{
    auto *c = static_cast<redis_cache *>(cache);
    c->why[0] = '\0';
    std::string key = c->scope;
    key.append(reinterpret_cast<const char *>(entry->digest), sizeof entry->digest);
    std::string life = std::to_string(key_life(entry, now, c->clock_spread));
    const char *argv[6] = {"SET", key.data(), "1", "NX", "EX", life.c_str()};
    std::size_t lengths[6] = {3, key.size(), 1, 2, 2, life.size()};
    redisReply *reply = command_anew(c, now, 6, argv, lengths);
    if (reply == nullptr)
        return K4_REPLAY_UNAVAILABLE;
    int status = K4_REPLAY_UNAVAILABLE;
    if (reply->type == REDIS_REPLY_ERROR)
        refuse(c, "Redis answered: " + shown(reply->str, reply->len));
    else if (reply->type == REDIS_REPLY_NIL)
        status = RD_AP_REPEAT;
    else if (reply->type != REDIS_REPLY_STATUS || reply->len != 2 || std::memcmp(reply->str, "OK", 2) != 0)
        refuse(c, "Redis answered SET with a reply of type " + std::to_string(reply->type));
    else if (static_cast<int32_t>(entry->time_sec - c->since) < -MEMORY_GRACE)
        // Written now, but it may be the replay of one accepted before
        // Redis lost its memory: refused, and remembered all the same.
        refuse(c, "the authenticator is stamped before " + std::to_string(c->since) +
                      ", when Redis began to remember (it restarted without its data)");
    else
        status = KSUCCESS;
    freeReplyObject(reply);
    return status;
}

/* see redis_cache.h */
int krb_redis_ping(redis_cache *c)
{
    c->why[0] = '\0';
    if (!connected(c, nullptr))
        return K4_REPLAY_UNAVAILABLE;
    const char *argv[1] = {"PING"};
    std::size_t lengths[1] = {4};
    redisReply *reply = command(c, 1, argv, lengths);
    if (reply == nullptr)
        return K4_REPLAY_UNAVAILABLE;
    int status = K4_REPLAY_UNAVAILABLE;
    if (reply->type == REDIS_REPLY_STATUS)
        status = KSUCCESS;
    else
        refuse(c, "Redis answered: " +
                      (reply->type == REDIS_REPLY_ERROR ? shown(reply->str, reply->len) : std::string("?")));
    freeReplyObject(reply);
    return status;
}

/* see redis_cache.h */
const char *krb_redis_why(const redis_cache *cache) { return cache->why; }

/* see redis_cache.h */
void krb_redis_close(redis_cache *cache)
{
    if (cache == nullptr)
        return;
    if (cache->link != nullptr && cache->link_owner == process_id())
        let_redis_close(cache);
    drop_link(cache);
    krb_wipe(&cache->password, sizeof cache->password);
    delete cache;
}

}  // namespace k4

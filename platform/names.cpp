/* see names.h */
// The name-service half of the BSD-style interface: host lookup (dotted
// quads, the KRB_HOSTS table, else the host's resolver) and service lookup
// (the KRB_SERVICES table, else the system's services database). Owns the
// static host and service records, valid until the next lookup of their kind,
// and each table's bytes: a table is read once per run and every later lookup
// is answered from memory (a run looks the hosts up three times and the
// services twice). Callers: the client, krb_get_phost and the KDC exchange.
#include "platform/platform.h"
#include "platform/names.h"
#include "platform/names_host.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/conf_file.h"

#undef htons

namespace k4 {

// A table line of more characters than this, its line end not counted, is
// no line of ours: it is skipped whole.
static constexpr std::size_t LINE_MAX_CHARS = 1024;
// A line and its terminating NUL; while a line is read, the byte of the NUL
// may hold the carriage return of a CRLF line end.
static constexpr std::size_t LINE_MAX_BYTES = LINE_MAX_CHARS + 1;
// Names beyond the record's own ones on a table line are ignored.
static constexpr int MAX_ALIASES = 16;

// ------------------------------------------------------------ the records

static struct {
    char text[LINE_MAX_BYTES];  // the matched line, cut into words
    char *aliases[MAX_ALIASES + 1];
    unsigned char addr[4];
    char *addr_list[2];
    hostent entry;
} host_rec;

static struct {
    char text[LINE_MAX_BYTES];
    char *aliases[MAX_ALIASES + 1];
    servent entry;
} serv_rec;

// ---------------------------------------------------------- small parsers

// A dotted quad of four decimal numbers 0..255 of one to three digits each,
// and nothing else.
static bool parse_quad(const char *s, unsigned char out[4])
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*s != '.')
                return false;
            ++s;
        }
        int digits = 0;
        unsigned value = 0;
        while (*s >= '0' && *s <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(*s - '0');
            ++s;
            ++digits;
        }
        if (digits == 0 || value > 255 || (*s >= '0' && *s <= '9'))
            return false;
        out[part] = static_cast<unsigned char>(value);
    }
    return *s == '\0';
}

static bool same_ascii_nocase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return *a == *b;
}

// ------------------------------------------------------------ the tables

// A table larger than this, or named by a longer path, is not kept: it is
// read from its file at each lookup. Static storage, not the heap: only the
// pages a table fills are ever touched.
static constexpr std::size_t TABLE_MAX_KEPT = 64 * 1024;
static constexpr std::size_t TABLE_PATH_MAX = 4096;

// One table as read: its path, and its bytes if they were read whole.
struct kept_table {
    bool known;     // path has been tried in this run
    bool readable;  // it could be opened
    bool whole;     // text holds all of it
    std::size_t size;
    char path[TABLE_PATH_MAX];
    char text[TABLE_MAX_KEPT];
};
static kept_table hosts_table, services_table;

/* see names.h */
void forget_name_tables()
{
    hosts_table.known = false;
    services_table.known = false;
}

static bool is_kept_path(const kept_table &t, const char *path) { return t.known && std::strcmp(t.path, path) == 0; }

// Reads the file at path (named by `setting`) whole into t->text. When it
// is too large to keep, cannot be read to its end, or its path is too long,
// only whether it opens is kept, and the lookups read the file as it is.
static void keep_table(const char *setting, const char *path, kept_table *t)
{
    t->known = false;
    t->readable = false;
    t->whole = false;
    t->size = 0;
    std::size_t path_len = std::strlen(path);
    conf_file f;
    conf_status status = conf_open(setting, path, NAME_TABLE_MAX, &f);
    if (path_len >= sizeof t->path) {
        conf_close(&f);
        return;  // not known: tried again, and read from the file, each time
    }
    std::memcpy(t->path, path, path_len + 1);
    t->known = true;
    if (status != conf_status::read)
        return;
    t->readable = true;
    if (f.left <= sizeof t->text) {
        long got;
        while ((got = conf_read(&f, t->text + t->size, sizeof t->text - t->size)) > 0)
            t->size += static_cast<std::size_t>(got);
        t->whole = got == 0;
    }
    conf_close(&f);
    if (!t->whole)
        t->size = 0;
}

// Where the lines of a table come from: its kept bytes, or its open file,
// read a buffer at a time.
struct table_reader {
    const kept_table *kept = nullptr;  // the kept bytes, or null
    std::size_t at = 0;                // the next line's place in them
    conf_file file;                    // else the open file
    char buf[4096];
    std::size_t buf_at = 0, buf_len = 0;
};

// The next byte of the open file, as fgetc gives it: EOF at its end.
static int next_file_byte(table_reader &f)
{
    if (f.buf_at == f.buf_len) {
        long got = conf_read(&f.file, f.buf, sizeof f.buf);
        if (got <= 0)
            return EOF;
        f.buf_at = 0;
        f.buf_len = static_cast<std::size_t>(got);
    }
    return static_cast<unsigned char>(f.buf[f.buf_at++]);
}

// Ends a line of n characters read into line: drops the carriage return of a
// CRLF line end, and gives a line that is unusable or too long as empty.
static void end_line(char (&line)[LINE_MAX_BYTES], std::size_t n, bool unusable)
{
    if (n > 0 && line[n - 1] == '\r')
        --n;
    if (unusable || n > LINE_MAX_CHARS)
        n = 0;
    line[n] = '\0';
}

// The next line of the kept bytes, found with memchr rather than a byte at a
// time; the same lines as next_table_line gives from the file.
static bool next_kept_line(table_reader &f, char (&line)[LINE_MAX_BYTES])
{
    const kept_table &t = *f.kept;
    if (f.at == t.size)
        return false;
    const char *start = t.text + f.at;
    const std::size_t rest = t.size - f.at;
    const auto *end = static_cast<const char *>(std::memchr(start, '\n', rest));
    const std::size_t raw = end != nullptr ? static_cast<std::size_t>(end - start) : rest;
    f.at += end != nullptr ? raw + 1 : raw;
    // One character more than the limit still fits: it may be the CR of CRLF.
    const bool unusable = raw > LINE_MAX_CHARS + 1 || std::memchr(start, '\0', raw) != nullptr;
    const std::size_t n = unusable ? 0 : raw;
    std::memcpy(line, start, n);
    end_line(line, n, unusable);
    return true;
}

// Reads the next line of a table into line, NUL-terminated, without its line
// end ("\n" or "\r\n"). A line longer than LINE_MAX_CHARS or holding a NUL
// byte is read to its end and given as empty, so that it alone is skipped.
// False at the end of the table.
static bool next_table_line(table_reader &f, char (&line)[LINE_MAX_BYTES])
{
    if (f.kept != nullptr)
        return next_kept_line(f, line);
    std::size_t n = 0;
    bool unusable = false;
    int c;
    while ((c = next_file_byte(f)) != EOF && c != '\n') {
        if (c == '\0' || n == LINE_MAX_CHARS + 1)
            unusable = true;
        else if (!unusable)
            line[n++] = static_cast<char>(c);
    }
    if (c == EOF && n == 0 && !unusable)
        return false;
    end_line(line, n, unusable);
    return true;
}

// Cuts a table line into words in place: a '#' ends it, white space parts
// words. Returns the number of words stored (at most max).
static int split_words(char *line, char **words, int max)
{
    char *hash = std::strchr(line, '#');
    if (hash != nullptr)
        *hash = '\0';
    int count = 0;
    char *p = line;
    while (count < max) {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0')
            break;
        words[count++] = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p != '\0')
            *p++ = '\0';
    }
    return count;
}

static const char *env_path(const char *name)
{
    const char *v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// ----------------------------------------------------------- host lookup

// Copies s into a record's text buffer after the `used` bytes already taken;
// null when it does not fit.
static char *store(char *text, std::size_t cap, std::size_t *used, const char *s)
{
    std::size_t len = std::strlen(s);
    if (len + 1 > cap - *used)
        return nullptr;
    char *at = text + *used;
    std::memcpy(at, s, len + 1);
    *used += len + 1;
    return at;
}

// Copies names[1..n_names-1] as aliases, dropping those that no longer fit.
static void store_aliases(char *text, std::size_t cap, std::size_t *used, char **aliases, char *const *names,
                          int n_names)
{
    int count = 0;
    for (int i = 1; i < n_names && count < MAX_ALIASES; ++i) {
        char *at = store(text, cap, used, names[i]);
        if (at == nullptr)
            break;
        aliases[count++] = at;
    }
    aliases[count] = nullptr;
}

// Fills the host record with one address; names[0] becomes h_name, the rest
// the aliases.
static hostent *fill_host(const unsigned char addr[4], char *const *names, int n_names)
{
    std::size_t used = 0;
    char *official = store(host_rec.text, sizeof host_rec.text, &used, names[0]);
    if (official == nullptr)
        return nullptr;
    store_aliases(host_rec.text, sizeof host_rec.text, &used, host_rec.aliases, names, n_names);
    std::memcpy(host_rec.addr, addr, 4);
    host_rec.addr_list[0] = reinterpret_cast<char *>(host_rec.addr);
    host_rec.addr_list[1] = nullptr;
    host_rec.entry.h_name = official;
    host_rec.entry.h_aliases = host_rec.aliases;
    host_rec.entry.h_addrtype = K4_AF_INET;
    host_rec.entry.h_length = 4;
    host_rec.entry.h_addr_list = host_rec.addr_list;
    return &host_rec.entry;
}

// Gives the words of each line of the table at path to match, until match
// returns a record; null when none does or the table cannot be read. The
// table is read the first time its path is asked for, and kept.
template <typename Record, typename Match>
static Record *scan_table(const char *setting, const char *path, kept_table *kept, Match match)
{
    if (!is_kept_path(*kept, path))
        keep_table(setting, path, kept);
    if (kept->known && !kept->readable)
        return nullptr;
    table_reader f;
    if (kept->known && kept->whole) {
        f.kept = kept;
    } else if (conf_open(setting, path, NAME_TABLE_MAX, &f.file) != conf_status::read) {
        return nullptr;
    }
    char line[LINE_MAX_BYTES];
    char *words[MAX_ALIASES + 2];
    Record *found = nullptr;
    while (found == nullptr && next_table_line(f, line))
        found = match(words, split_words(line, words, MAX_ALIASES + 2));
    conf_close(&f.file);
    return found;
}

static hostent *host_from_table(const char *path, const char *name)
{
    return scan_table<hostent>("KRB_HOSTS", path, &hosts_table, [name](char **words, int n) -> hostent * {
        unsigned char addr[4];
        if (n < 2 || !parse_quad(words[0], addr))
            return nullptr;
        for (int i = 1; i < n; ++i) {
            if (same_ascii_nocase(words[i], name))
                return fill_host(addr, words + 1, n - 1);
        }
        return nullptr;
    });
}

hostent *gethostbyname(const char *name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    unsigned char addr[4];
    if (parse_quad(name, addr)) {
        char *names[1] = {const_cast<char *>(name)};
        return fill_host(addr, names, 1);
    }
    const char *table = env_path("KRB_HOSTS");
    if (table != nullptr)
        return host_from_table(table, name);
    return host_resolve(name, fill_host);
}

// -------------------------------------------------------- service lookup

// Fills the service record; names[0] is the name, the rest aliases; port in
// network order.
static servent *fill_service(char *const *names, int n_names, const char *proto, int net_port)
{
    std::size_t used = 0;
    char *p = store(serv_rec.text, sizeof serv_rec.text, &used, proto);
    char *n = p != nullptr ? store(serv_rec.text, sizeof serv_rec.text, &used, names[0]) : nullptr;
    if (n == nullptr)
        return nullptr;
    store_aliases(serv_rec.text, sizeof serv_rec.text, &used, serv_rec.aliases, names, n_names);
    serv_rec.entry.s_name = n;
    serv_rec.entry.s_aliases = serv_rec.aliases;
    serv_rec.entry.s_port = net_port;
    serv_rec.entry.s_proto = p;
    return &serv_rec.entry;
}

// Fills the service record from the system's database: its name and
// null-terminated aliases, beyond MAX_ALIASES of them ignored.
static servent *fill_system_service(const char *name, char *const *aliases, const char *proto, int net_port)
{
    char *names[MAX_ALIASES + 1];
    int n = 0;
    names[n++] = const_cast<char *>(name);
    for (char *const *a = aliases; a != nullptr && *a != nullptr && n < MAX_ALIASES + 1; ++a)
        names[n++] = *a;
    return fill_service(names, n, proto, net_port);
}

// "port/protocol": a decimal port 1..65535, a slash, a protocol word.
static bool parse_port_proto(char *word, int *port, char **proto)
{
    char *slash = std::strchr(word, '/');
    if (slash == nullptr || slash == word || slash[1] == '\0')
        return false;
    long value = 0;
    for (char *p = word; p < slash; ++p) {
        if (*p < '0' || *p > '9' || p - word >= 5)
            return false;
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<int>(value);
    *proto = slash + 1;
    return true;
}

static servent *service_from_table(const char *path, const char *name, const char *proto)
{
    return scan_table<servent>("KRB_SERVICES", path, &services_table, [name, proto](char **words, int n) -> servent * {
        int port;
        char *line_proto;
        if (n < 2 || !parse_port_proto(words[1], &port, &line_proto))
            return nullptr;
        if (proto != nullptr && std::strcmp(line_proto, proto) != 0)
            return nullptr;
        bool named = std::strcmp(words[0], name) == 0;
        for (int i = 2; i < n && !named; ++i)
            named = std::strcmp(words[i], name) == 0;
        if (!named)
            return nullptr;
        words[1] = words[0];  // the name, then the aliases
        return fill_service(words + 1, n - 1, line_proto, htons(static_cast<uint16_t>(port)));
    });
}

servent *getservbyname(const char *name, const char *proto)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    const char *table = env_path("KRB_SERVICES");
    if (table != nullptr)
        return service_from_table(table, name, proto);
    return host_service(name, proto, fill_system_service);
}

}  // namespace k4

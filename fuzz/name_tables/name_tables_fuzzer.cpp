// Arbitrary hosts and services tables: the input's first line is a name,
// the rest the table, written as both KRB_HOSTS and KRB_SERVICES. Each
// lookup must give exactly the record a small model of the tables finds:
// lines split at "\n", a "\r" before it dropped, a line with a NUL byte or
// of more than 1024 characters skipped, "#" starting a comment, words
// parted by white space, at most 18 words a line counted.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/names.h"
#include "platform/platform.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

using words = std::vector<std::string>;

// The words of each usable line, in order.
std::vector<words> model_lines(const std::string &table)
{
    std::vector<words> lines;
    std::size_t pos = 0;
    while (pos < table.size()) {
        std::size_t end = table.find('\n', pos);
        std::string line = table.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? table.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 1024 || line.find('\0') != std::string::npos)
            continue;
        line = line.substr(0, line.find('#'));
        words w;
        std::size_t i = 0;
        while (i < line.size() && w.size() < 18) {
            if (std::isspace(static_cast<unsigned char>(line[i]))) {
                ++i;
                continue;
            }
            std::size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                ++i;
            w.push_back(line.substr(start, i - start));
        }
        lines.push_back(w);
    }
    return lines;
}

bool quad(const std::string &s, unsigned char out[4])
{
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (i >= s.size() || s[i++] != '.'))
            return false;
        std::size_t start = i;
        unsigned v = 0;
        while (i < s.size() && i - start < 3 && s[i] >= '0' && s[i] <= '9')
            v = v * 10 + static_cast<unsigned>(s[i++] - '0');
        if (i == start || v > 255 || (i < s.size() && s[i] >= '0' && s[i] <= '9'))
            return false;
        out[part] = static_cast<unsigned char>(v);
    }
    return i == s.size();
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct host_record {
    unsigned char addr[4];
    words names;  // the official name, then the aliases
};

std::optional<host_record> model_host(const std::vector<words> &lines, const std::string &name)
{
    unsigned char a[4];
    if (name.empty() || quad(name, a))
        return std::nullopt;  // a dotted quad never reaches the table
    for (const words &w : lines) {
        if (w.size() < 2 || !quad(w[0], a))
            continue;
        for (std::size_t i = 1; i < w.size(); ++i)
            if (lower(w[i]) == lower(name)) {
                host_record r;
                std::memcpy(r.addr, a, 4);
                r.names.assign(w.begin() + 1, w.end());
                return r;
            }
    }
    return std::nullopt;
}

struct service_record {
    int port;
    std::string proto;
    words names;  // the name, then the aliases
};

std::optional<service_record> model_service(const std::vector<words> &lines, const std::string &name, const char *proto)
{
    if (name.empty())
        return std::nullopt;
    for (const words &w : lines) {
        if (w.size() < 2)
            continue;
        std::size_t slash = w[1].find('/');
        if (slash == std::string::npos || slash == 0 || slash > 5 || slash + 1 == w[1].size())
            continue;
        long port = 0;
        bool digits = true;
        for (std::size_t i = 0; i < slash; ++i) {
            digits = digits && w[1][i] >= '0' && w[1][i] <= '9';
            port = port * 10 + (w[1][i] - '0');
        }
        std::string p = w[1].substr(slash + 1);
        if (!digits || port < 1 || port > 65535 || p != proto)
            continue;
        bool named = w[0] == name;
        for (std::size_t i = 2; i < w.size() && !named; ++i)
            named = w[i] == name;
        if (!named)
            continue;
        service_record r{static_cast<int>(port), p, {w[0]}};
        r.names.insert(r.names.end(), w.begin() + 2, w.end());
        return r;
    }
    return std::nullopt;
}

// The record's names are the model's, every one: a line of at most 1024
// characters always fits the record, and 18 words are one name and 16
// aliases besides the address or port.
void check_names(const char *first, char **aliases, const words &want)
{
    check(want[0] == first);
    std::size_t n = 0;
    for (; aliases[n] != nullptr; ++n)
        check(n + 1 < want.size() && want[n + 1] == aliases[n]);
    check(n + 1 == want.size());
}

// The table file, the same for every input (named once: a new setting at
// each input would leave the environment's old strings behind, which the
// leak check then scans for at every run).
const std::string &table_path()
{
    static const std::string path = [] {
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string p = std::string(dir) + "/k4-names-" + std::to_string(getpid());
        setenv("KRB_HOSTS", p.c_str(), 1);
        setenv("KRB_SERVICES", p.c_str(), 1);
        std::atexit([] { unlink(table_path().c_str()); });
        return p;
    }();
    return path;
}

void write_table(const std::string &table)
{
    int fd = open(table_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0 && write(fd, table.data(), table.size()) == static_cast<ssize_t>(table.size()));
    check(close(fd) == 0);
    // A new table at the same path: the name service must read it again.
    k4::forget_name_tables();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    if (nl == nullptr)
        return 0;
    // The name as a C string: what comes before a NUL.
    std::string name(reinterpret_cast<const char *>(data), static_cast<std::size_t>(nl - data));
    name = name.substr(0, name.find('\0'));
    std::string table(reinterpret_cast<const char *>(nl + 1), size - static_cast<std::size_t>(nl + 1 - data));
    write_table(table);
    std::vector<words> lines = model_lines(table);

    k4::hostent *h = k4::gethostbyname(name.c_str());
    unsigned char a[4];
    if (!name.empty() && quad(name, a)) {
        check(h != nullptr && std::memcmp(h->h_addr_list[0], a, 4) == 0 && name == h->h_name);
    } else if (std::optional<host_record> mh = model_host(lines, name)) {
        check(h != nullptr && h->h_length == 4 && h->h_addrtype == 2 && h->h_addr_list[1] == nullptr);
        check(std::memcmp(h->h_addr_list[0], mh->addr, 4) == 0);
        check_names(h->h_name, h->h_aliases, mh->names);
    } else {
        check(h == nullptr);
    }

    for (const char *proto : {"udp", "tcp"}) {
        k4::servent *s = k4::getservbyname(name.c_str(), proto);
        if (std::optional<service_record> ms = model_service(lines, name, proto)) {
            check(s != nullptr && k4::ntohs(static_cast<uint16_t>(s->s_port)) == ms->port);
            check(ms->proto == s->s_proto);
            check_names(s->s_name, s->s_aliases, ms->names);
        } else {
            check(s == nullptr);
        }
    }
    return 0;
}

// Arbitrary realm configuration files for krb_get_lrealm and krb_get_krbhst,
// each result into a heap buffer of exactly its size (40 bytes for a realm,
// 100 for a host), so that AddressSanitizer sees a byte written past it.
// Every result must be what a small model of the file's grammar gives: the
// first word the local realm; then, from the white space that ends it,
// pieces of a line (up to its line end, at most 511 bytes), each taken up
// to a NUL byte, whose first two words are a realm (cut to 39 characters)
// and one of its KDC hosts (cut to 99), in file order.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kerberos/krb.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The C string at the start of s.
std::string c_text(const std::string &s) { return s.substr(0, s.find('\0')); }

struct conf_model {
    bool has_word = false;
    std::string lrealm;
    std::vector<std::pair<std::string, std::string>> host_lines;  // realm, host
};

conf_model model_of(const std::string &file)
{
    conf_model m;
    std::size_t i = 0;
    while (i < file.size() && white(file[i]))
        ++i;
    if (i == file.size())
        return m;
    std::size_t end = i;
    while (end < file.size() && !white(file[end]))
        ++end;
    m.has_word = true;
    m.lrealm = c_text(file.substr(i, std::min<std::size_t>(end - i, k4::REALM_SZ - 1)));
    for (std::size_t pos = end; pos < file.size();) {
        std::size_t len = 0;
        while (pos + len < file.size() && len < 511 && (len == 0 || file[pos + len - 1] != '\n'))
            ++len;
        std::string piece = c_text(file.substr(pos, len));
        pos += len;
        std::vector<std::string> words;
        for (std::size_t k = 0; k < piece.size() && words.size() < 2;) {
            if (white(piece[k])) {
                ++k;
                continue;
            }
            std::size_t start = k;
            while (k < piece.size() && !white(piece[k]))
                ++k;
            words.push_back(piece.substr(start, k - start));
        }
        if (words.size() == 2)
            m.host_lines.emplace_back(words[0].substr(0, k4::REALM_SZ - 1), words[1].substr(0, k4::MAX_HSTNM - 1));
    }
    return m;
}

// The same path for every input; the setting is made once.
const std::string &conf_path()
{
    static const std::string path = [] {
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string p = std::string(dir) + "/k4-krbconf-" + std::to_string(getpid());
        setenv("KRB_CONF", p.c_str(), 1);
        std::atexit([] { unlink(conf_path().c_str()); });
        return p;
    }();
    return path;
}

void write_conf(const uint8_t *data, std::size_t size)
{
    int fd = open(conf_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size));
    check(close(fd) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    write_conf(data, size);
    conf_model m = model_of(std::string(reinterpret_cast<const char *>(data), size));

    auto r = std::make_unique<char[]>(k4::REALM_SZ);
    int st = k4::krb_get_lrealm(r.get(), 1);
    check(st == (m.has_word ? k4::KSUCCESS : k4::KFAILURE));
    if (st == k4::KSUCCESS)
        check(m.lrealm == r.get());
    check(k4::krb_get_lrealm(r.get(), 2) == k4::KFAILURE);

    // The local realm, that of the first host line, one absent; each call
    // reads the whole file again, so a few hosts of a few realms only.
    std::vector<std::string> realms;
    if (m.has_word)
        realms.push_back(m.lrealm);
    if (!m.host_lines.empty() && std::find(realms.begin(), realms.end(), m.host_lines[0].first) == realms.end())
        realms.push_back(m.host_lines[0].first);
    realms.push_back("NO.SUCH.REALM.HERE");

    auto h = std::make_unique<char[]>(k4::MAX_HSTNM);
    for (const std::string &realm : realms) {
        std::vector<std::string> hosts;
        for (const auto &line : m.host_lines)
            if (line.first == realm)
                hosts.push_back(line.second);
        if (realm == realms.front())
            check(k4::krb_get_krbhst(h.get(), realm.c_str(), 0) == k4::KFAILURE);
        const int last = static_cast<int>(std::min<std::size_t>(hosts.size(), 3));
        for (int n = 1; n <= last + 1; ++n) {
            int hs = k4::krb_get_krbhst(h.get(), realm.c_str(), n);
            if (n <= static_cast<int>(hosts.size())) {
                check(hs == k4::KSUCCESS && hosts[static_cast<std::size_t>(n - 1)] == h.get());
            } else {
                check(hs == k4::KFAILURE);
            }
        }
    }
    return 0;
}

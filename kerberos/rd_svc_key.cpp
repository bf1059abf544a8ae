// The reader of a service's key from a key file, in the format the peers
// write: one principal a line, "NAME INSTANCE REALM KVNO HEXKEY". Reads the
// whole file (judged and read by key_file.h) into a buffer of its own, wiped
// before return, and walks it with the bounded reader a byte at a time.
// Keeps nothing between calls.
#include <cstring>
#include <vector>

#include "kerberos/bytes.h"
#include "kerberos/hex.h"
#include "kerberos/key_file.h"
#include "kerberos/server.h"
#include "wipe/wipe.h"

namespace k4 {

namespace {

constexpr int WORDS = 5;  // name, instance, realm, key version, key
constexpr std::size_t KEY_DIGITS = 16;
constexpr int MAX_KVNO = 255;

struct word {
    const unsigned char *p;
    std::size_t n;
};

bool blank(unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// The words of the line at the reader, which is left after its line end.
// False when the line has more than WORDS words; *count receives how many.
bool line_words(rd_cursor *c, word *w, int *count)
{
    *count = 0;
    bool comment = false, fits = true;
    const unsigned char *start = nullptr;
    while (rd_left(c) > 0) {
        const unsigned char *at = c->base + c->off;
        unsigned char ch = rd_u8(c);
        bool ends = ch == '\n' || comment || ch == '#' || blank(ch);
        if (start != nullptr && ends) {
            if (*count < WORDS)
                w[*count] = word{start, static_cast<std::size_t>(at - start)};
            else
                fits = false;
            ++*count;
            start = nullptr;
        }
        if (ch == '\n')
            break;
        if (ch == '#')
            comment = true;
        if (!ends && start == nullptr)
            start = at;
    }
    if (start != nullptr) {
        if (*count < WORDS)
            w[*count] = word{start, static_cast<std::size_t>(c->base + c->off - start)};
        else
            fits = false;
        ++*count;
    }
    return fits;
}

bool equals(const word &w, const char *text) { return std::strlen(text) == w.n && std::memcmp(w.p, text, w.n) == 0; }

// A name word into out (cap bytes): "-" is the empty text when may_be_empty.
bool name_of(const word &w, char *out, std::size_t cap, bool may_be_empty)
{
    if (equals(w, "-")) {
        out[0] = '\0';
        return may_be_empty;
    }
    if (w.n >= cap)
        return false;
    std::memcpy(out, w.p, w.n);
    out[w.n] = '\0';
    return true;
}

// One entry; false when the words are not one.
bool parse_entry(const word *w, service_key *e)
{
    if (!name_of(w[0], e->name, sizeof e->name, false) || !name_of(w[1], e->instance, sizeof e->instance, true) ||
        !name_of(w[2], e->realm, sizeof e->realm, false))
        return false;
    if (w[3].n < 1 || w[3].n > 3)
        return false;
    int kvno = 0;
    for (std::size_t i = 0; i < w[3].n; i++) {
        int d = w[3].p[i] >= '0' && w[3].p[i] <= '9' ? w[3].p[i] - '0' : -1;
        if (d < 0)
            return false;
        kvno = kvno * 10 + d;
    }
    if (kvno > MAX_KVNO || w[4].n != KEY_DIGITS)
        return false;
    e->kvno = kvno;
    return hex_bytes(reinterpret_cast<const char *>(w[4].p), sizeof e->key, e->key);
}

int find_entry(const std::vector<unsigned char> &text, const char *service, const char *instance, const char *realm,
               int kvno, service_key *out, key_file_check *check)
{
    rd_cursor c = rd_open(text.data(), text.size(), 0);
    service_key e{}, taken{};
    int status = KDC_PR_UNKNOWN, taken_line = 0;
    for (int line = 1; rd_left(&c) > 0; line++) {
        word w[WORDS];
        int count = 0;
        bool fits = line_words(&c, w, &count);
        if (count == 0)
            continue;
        if (!fits || count != WORDS || !parse_entry(w, &e)) {
            check->fault = K4_KEY_FILE_BAD_LINE;
            check->line = line;
            status = KFAILURE;
            break;
        }
        // The rest of the file is still read: a line that is no entry shows
        // a file that is not what its writer meant.
        if (taken_line != 0 || std::strcmp(e.name, service) != 0 || std::strcmp(e.instance, instance) != 0 ||
            std::strcmp(e.realm, realm) != 0)
            continue;
        status = KDC_S_MKEY_VER;
        if (kvno == 0 || kvno == e.kvno) {
            taken = e;
            taken_line = line;
            status = KSUCCESS;
        }
    }
    // A key the cipher refuses would be taken, and then every client refused
    // as if its request did not decipher: the file is what is at fault.
    if (status == KSUCCESS && (check->fault = key_fault(taken.key)) != K4_KEY_FILE_OK) {
        check->line = taken_line;
        status = KFAILURE;
    }
    if (status == KSUCCESS)
        *out = taken;
    krb_wipe(&e, sizeof e);
    krb_wipe(&taken, sizeof taken);
    return status;
}

}  // namespace

/* see server.h */
int read_service_key_checked(const char *service, const char *instance, const char *realm, int kvno, const char *file,
                             service_key *out, key_file_check *check)
{
    std::vector<unsigned char> text;
    text.reserve(4096);
    int status = read_key_file(file, &text, check);
    if (status == KSUCCESS)
        status = find_entry(text, service, instance, realm, kvno, out, check);
    krb_wipe(text.data(), text.size());
    return status;
}

/* see server.h */
int read_service_key(const char *service, const char *instance, const char *realm, int kvno, const char *file,
                     service_key *out, int *bad_line)
{
    key_file_check check{};
    int status = read_service_key_checked(service, instance, realm, kvno, file, out, &check);
    if (bad_line != nullptr)
        *bad_line = check.line;
    return status;
}

}  // namespace k4

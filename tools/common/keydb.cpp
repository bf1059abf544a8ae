/* see keydb.h */
#include "tools/common/keydb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kerberos/key_file.h"
#include "tools/common/messages.h"
#include "wipe/wipe.h"

namespace peers {

// Turns the text of a key file into a list of principals with their keys and back, and searches
// that list. load_key_db reads a whole file and hands its text to parse_key_db, which cuts it into
// lines, splits them with words_of, checks them with parse_entry and refuses a repeat through
// find_key. Entries gather in a local key_db and are swapped into the caller's after the last line
// has passed. key_db_text goes the other way, and destroying a key_db overwrites its keys before
// the memory is released.
key_db::~key_db()
{
    for (auto &e : entries)
        k4::krb_wipe(e.key.data(), e.key.size());
}

// Splits a line into words at blanks and tabs, a `#` ending it.
static std::vector<std::string_view> words_of(std::string_view line)
{
    // The words are views into the caller's text, so they must not outlive it; parse_entry copies
    // what it keeps.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size() && line[i] != '#') {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        std::size_t start = i;
        // A `#` also ends a word it touches: `a b#c` gives `a` and `b`.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
            i++;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The reason a line is not an entry, or null.
static const char *parse_entry(const std::vector<std::string_view> &w, key_entry *e)
{
    if (w.size() != 5)
        return "expected NAME INSTANCE REALM KVNO HEXKEY";
    for (int i = 0; i < 3; i++)
        if (w[i].size() > TEXT_CAP - 1)
            return "name, instance or realm longer than 39 characters";
    if (w[0] == "-" || w[2] == "-")
        return "name and realm must not be empty";
    e->name = std::string(w[0]);
    e->instance = w[1] == "-" ? std::string() : std::string(w[1]);
    e->realm = std::string(w[2]);
    unsigned kvno = 0;
    // Three digits at most keep the sum below 1000, so it cannot overflow; 256 to 999 are refused
    // after the loop.
    if (w[3].empty() || w[3].size() > 3)
        return "key version must be a number from 0 to 255";
    for (char c : w[3]) {
        if (c < '0' || c > '9')
            return "key version must be a number from 0 to 255";
        kvno = kvno * 10 + static_cast<unsigned>(c - '0');
    }
    if (kvno > 255)
        return "key version must be a number from 0 to 255";
    e->kvno = static_cast<uint8_t>(kvno);
    if (parse_hex_key(w[4], &e->key) != 0)
        return "key must be 16 hex digits";
    return nullptr;
}

// The reason a key DES cannot take is refused, or null.
static const char *unusable(const key_block &key)
{
    switch (k4::key_fault(key.data())) {
    case k4::K4_KEY_FILE_EVEN_PARITY:
        return "key has a byte of even parity, which DES refuses: give every byte an odd number of 1 bits";
    case k4::K4_KEY_FILE_WEAK_KEY:
        return "key is a weak or semi-weak DES key: choose another";
    default:
        return nullptr;
    }
}

int parse_key_db(std::string_view text, const std::string &label, key_db *db, std::string *error, key_rule rule)
{
    key_db parsed;
    std::size_t lineno = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        lineno++;
        std::vector<std::string_view> w = words_of(line);
        if (w.empty())
            continue;
        key_entry e{};
        const char *why = parse_entry(w, &e);
        if (!why && find_key(parsed, e.name, e.instance, e.realm))
            why = "principal listed twice";
        if (!why && rule == key_rule::usable)
            why = unusable(e.key);
        if (why) {
            *error = label + ":" + std::to_string(lineno) + ": " + why;
            return -1;
        }
        parsed.entries.push_back(std::move(e));
    }
    db->entries.swap(parsed.entries);
    return 0;
}

// Why the file itself is refused, and what mends it.
static std::string refusal(const std::string &path, const k4::key_file_check &c)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    std::string chmod = "chmod 600 " + path;
    switch (c.fault) {
    case k4::K4_KEY_FILE_FIFO:
        return "a FIFO, not a key file";
    case k4::K4_KEY_FILE_DIRECTORY:
        return "a directory, not a key file";
    case k4::K4_KEY_FILE_DEVICE:
        return "a device, not a key file";
    case k4::K4_KEY_FILE_NOT_REGULAR:
        return "not a regular file";
    case k4::K4_KEY_FILE_TOO_LARGE:
        return "larger than 1 MiB";
    case k4::K4_KEY_FILE_OTHER_OWNER:
        return "owned by user " + std::to_string(c.owner) + ", who would choose its keys: chown " +
               std::to_string(c.user) + " " + path + " and " + chmod;
    case k4::K4_KEY_FILE_WRITABLE:
        return std::string("mode ") + mode + " lets others than its owner write its keys: " + chmod;
    case k4::K4_KEY_FILE_READABLE:
        return std::string("mode ") + mode + " lets everyone read its keys: " + chmod;
    case k4::K4_KEY_FILE_CANNOT_OPEN:
        return std::string("cannot open: ") + std::strerror(errno);
    default:
        return std::string("cannot read: ") + std::strerror(errno);
    }
}

int load_key_db(const std::string &path, key_db *db, std::string *error, key_rule rule)
{
    std::vector<unsigned char> text;
    k4::key_file_check check{};
    if (k4::read_key_file(path.c_str(), &text, &check) != k4::KSUCCESS) {
        *error = path + ": " + refusal(path, check);
        return -1;
    }
    std::string_view view(reinterpret_cast<const char *>(text.data()), text.size());
    int r = parse_key_db(view, path, db, error, rule);
    k4::krb_wipe(text.data(), text.size());
    return r;
}

std::string key_db_text(const key_db &db)
{
    std::string text;
    for (const auto &e : db.entries)
        text += key_file_line(e.name, e.instance, e.realm, e.kvno, e.key);
    return text;
}

const key_entry *find_key(const key_db &db, std::string_view name, std::string_view instance, std::string_view realm)
{
    for (const auto &e : db.entries)
        if (e.name == name && e.instance == instance && e.realm == realm)
            return &e;
    return nullptr;
}

}  // namespace peers

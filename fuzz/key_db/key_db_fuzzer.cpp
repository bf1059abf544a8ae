// Arbitrary key files for the peers' key database. A file that parses must
// hold only entries the format allows (names and realms of 1 to 39
// characters without white space or '#', no principal twice), each found by
// its own name, and written out and read back it must be the same database,
// its text the same again. A file that does not parse leaves the database
// as it was and names a line of the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/common/keydb.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool same(const peers::key_entry &a, const peers::key_entry &b)
{
    return a.name == b.name && a.instance == b.instance && a.realm == b.realm && a.kvno == b.kvno && a.key == b.key;
}

bool word_allowed(const std::string &w, bool may_be_empty)
{
    if (w.size() > 39 || (w.empty() && !may_be_empty))
        return false;
    for (char c : w)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const peers::key_entry before{"before", "", "R", 7, {1, 2, 3, 4, 5, 6, 7, 8}};
    peers::key_db db;
    db.entries.push_back(before);
    std::string error;
    if (peers::parse_key_db(text, "db", &db, &error) != 0) {
        check(db.entries.size() == 1 && same(db.entries[0], before));
        // "db:LINE: reason", LINE one of the file's lines.
        check(error.compare(0, 3, "db:") == 0);
        std::size_t colon = error.find(':', 3);
        check(colon != std::string::npos && colon > 3 && error.compare(colon, 2, ": ") == 0);
        unsigned long line = std::stoul(error.substr(3, colon - 3));
        std::size_t lines = 1;
        for (char c : text)
            lines += c == '\n';
        check(line >= 1 && line <= lines);
        return 0;
    }
    for (std::size_t i = 0; i < db.entries.size(); ++i) {
        const peers::key_entry &e = db.entries[i];
        check(word_allowed(e.name, false) && e.name != "-");
        check(word_allowed(e.instance, true) && e.instance != "-");
        check(word_allowed(e.realm, false) && e.realm != "-");
        check(peers::find_key(db, e.name, e.instance, e.realm) == &e);
    }

    std::string written = peers::key_db_text(db);
    peers::key_db again;
    check(peers::parse_key_db(written, "written", &again, &error) == 0);
    check(again.entries.size() == db.entries.size());
    for (std::size_t i = 0; i < db.entries.size(); ++i)
        check(same(again.entries[i], db.entries[i]));
    check(peers::key_db_text(again) == written);
    return 0;
}

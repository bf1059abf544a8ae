// The peers' key file: one principal a line, `NAME INSTANCE REALM KVNO
// HEXKEY`, `-` for an empty instance, `#` comments, blank lines ignored.
// Parses, writes out and looks up; holds no passwords and prints nothing
// (the caller reports the error text). Used by k4kdc (--db) and quendeld
// (--keyfile).
#ifndef K4_TOOLS_COMMON_KEYDB_H
#define K4_TOOLS_COMMON_KEYDB_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/hex_key.h"
#include "tools/common/string_to_key.h"

namespace peers {

struct key_entry {
    std::string name, instance, realm;
    uint8_t kvno;
    key_block key;
};

struct key_db {
    std::vector<key_entry> entries;
    ~key_db();  // wipes the keys
};

// Parses the text of a key file; `label` names it in errors. 0, or -1 with
// *error = "LABEL:LINE: reason" and *db unchanged.
[[nodiscard]] int parse_key_db(std::string_view text, const std::string &label, key_db *db, std::string *error);
// Reads and parses a file; an unreadable file is an error too.
[[nodiscard]] int load_key_db(const std::string &path, key_db *db, std::string *error);
// The text of a key file holding the entries in order, which parse_key_db
// reads back as the same entries.
std::string key_db_text(const key_db &db);
// The entry of a principal, or null.
const key_entry *find_key(const key_db &db, std::string_view name, std::string_view instance, std::string_view realm);

}  // namespace peers

#endif

// The peers' key file: one principal a line, `NAME INSTANCE REALM KVNO
// HEXKEY`, `-` for an empty instance, `#` comments, blank lines ignored.
// Parses, writes out and looks up; holds no passwords and prints nothing
// (the caller reports the error text). Used by k4kdc (--db) and quendeld
// (--keyfile); the file itself is read by the library's kerberos/key_file.h.
#ifndef K4_TOOLS_COMMON_KEYDB_H
#define K4_TOOLS_COMMON_KEYDB_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/hex_key.h"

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

// Which keys a text may hold: any 8 bytes (what a test feeds a codec), or
// only those DES takes, odd parity in every byte and not weak or semi-weak
// (a key is also the first block of the chaining, so its parity counts).
enum class key_rule { any, usable };

// Parses the text of a key file; `label` names it in errors. 0, or -1 with
// *error = "LABEL:LINE: reason" and *db unchanged.
[[nodiscard]] int parse_key_db(std::string_view text, const std::string &label, key_db *db, std::string *error,
                               key_rule rule = key_rule::any);
// Reads and parses a file, judged as the library judges a key file (a
// regular file of at most 1 MiB, this user's or root's, that only its owner
// may write and others may not read), its keys as `rule` says; a file that cannot
// be read is an error too, with "PATH: reason" and the command that mends
// it where one does. A reader that reports on one principal's key itself
// takes them all (key_rule::any).
[[nodiscard]] int load_key_db(const std::string &path, key_db *db, std::string *error,
                              key_rule rule = key_rule::usable);
// The text of a key file holding the entries in order, which parse_key_db
// reads back as the same entries.
std::string key_db_text(const key_db &db);
// The entry of a principal, or null.
const key_entry *find_key(const key_db &db, std::string_view name, std::string_view instance, std::string_view realm);

}  // namespace peers

#endif

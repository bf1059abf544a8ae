// A service's key file as its owner keeps it: a line copied from the KDC's
// database (k4kdc --db) and appended, and the principals a file holds. The
// file holds keys, so nothing here writes one that another user owns or
// may write to, or prints a key. Prints nothing itself; the caller reports
// the texts. Used by k4keyfile's main and its tests.
#ifndef K4_TOOLS_K4KEYFILE_KEYFILE_H
#define K4_TOOLS_K4KEYFILE_KEYFILE_H

#include <string>
#include <string_view>

namespace k4keyfile {

struct principal {
    std::string name, instance, realm;
};

// NAME[.INSTANCE][@REALM] into *p, the realm empty when none is given (the
// instance is what follows the first dot). 0, or -1 with *error saying what
// is wrong.
[[nodiscard]] int parse_principal(std::string_view text, principal *p, std::string *error);

// The principal as NAME[.INSTANCE]@REALM.
std::string principal_text(const std::string &name, const std::string &instance, const std::string &realm);

// Appends the database's line of `p` to the key file `keyfile`, creating it
// with mode 0600 when it does not exist. Refused, with nothing written: a
// principal the database does not hold or whose key lacks odd parity; a
// key file that is not a regular file, is a symbolic link, belongs to
// another user, grants group or others any access, or does not parse; a
// key file that already holds the principal (the same key version, or
// another: the readers take a principal's first line). The line is one
// write on a file opened for appending and locked, so the file is the old
// one or the old one and the whole line; a write that fails half-way is
// cut back. 0 with *done naming what was added, or 1 with *error.
[[nodiscard]] int add_key(const std::string &db_path, const principal &p, const std::string &keyfile, std::string *done,
                          std::string *error);

// The listing of a key file: a heading naming it, then "KVNO PRINCIPAL" a
// line, never a key. 0 with *out (and *warning, when others may read the
// file, else empty), or 1 with *error.
[[nodiscard]] int list_keys(const std::string &keyfile, std::string *out, std::string *warning, std::string *error);

}  // namespace k4keyfile

#endif

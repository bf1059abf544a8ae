// The reader of the realm configuration file shared by krb_get_lrealm and
// krb_get_krbhst: where the file is, its built-in defaults, and the three
// steps its grammar is read in (the first word, then line pieces, then the
// first two words of a piece). Keeps no state; each caller opens and closes
// the file within its own call.
#ifndef K4_KERBEROS_KRBCONF_H
#define K4_KERBEROS_KRBCONF_H

#include <cstddef>
#include <cstdio>

namespace k4 {

// Used only when the file cannot be opened.
inline constexpr const char *KRB_DEFAULT_REALM = "LOCAL.REALM";
inline constexpr const char *KRB_DEFAULT_HOST = "kerberos";

// A line is taken in pieces of at most this many bytes less one.
inline constexpr std::size_t KRB_CONF_LINE = 512;

// Opens the file named by KRB_CONF (when set and not empty), else
// /etc/krb.conf, for reading; null when it cannot be opened. Every file it
// opens reads through one buffer of this module: close it before the next
// call (every reader opens, reads and closes within its own call).
std::FILE *krbconf_open();

// Skips white space and reads the next word. The whole word is consumed; at
// most cap - 1 of its characters are kept in word, NUL-terminated (a longer
// word is cut). Returns 1, or 0 when the file ends before any word.
[[nodiscard]] int krbconf_word(std::FILE *f, char *word, std::size_t cap);

// The next piece of a line: up to and including its line end, or
// KRB_CONF_LINE - 1 bytes, whichever comes first. Returns 1, or 0 at the end.
[[nodiscard]] int krbconf_line(std::FILE *f, char (&line)[KRB_CONF_LINE]);

// Splits off the first two words of a line piece, each cut to its buffer.
// Returns 1 when the piece has at least two words (both written), 0 when it
// has fewer (neither written).
[[nodiscard]] int krbconf_two_words(const char *line, char *first, std::size_t first_cap, char *second,
                                    std::size_t second_cap);

}  // namespace k4

#endif

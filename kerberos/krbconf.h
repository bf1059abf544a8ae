// The reader of the realm configuration file shared by krb_get_lrealm and
// krb_get_krbhst: where the file is, its built-in defaults, the start both
// share (the file opened and its first word, the local realm, read, or the
// default taken when the file cannot be read), and the steps the rest of its
// grammar is read in (line pieces, then the first two words of a piece).
// Keeps no state between calls; each caller reads the file afresh within its
// own call.
#ifndef K4_KERBEROS_KRBCONF_H
#define K4_KERBEROS_KRBCONF_H

#include <cstddef>

namespace k4 {

// Used only when the file cannot be opened.
inline constexpr const char *KRB_DEFAULT_REALM = "LOCAL.REALM";
inline constexpr const char *KRB_DEFAULT_HOST = "kerberos";

// A line is taken in pieces of at most this many bytes less one.
inline constexpr std::size_t KRB_CONF_LINE = 512;

// A larger file, or anything but a regular file (a FIFO, /dev/zero, a
// directory), is a file that cannot be read: the built-in defaults serve.
inline constexpr std::size_t KRB_CONF_MAX = 64 * 1024;

// The file as read, and the place the reading has reached.
struct krbconf_file {
    const char *text;
    std::size_t size;
    std::size_t at;
};

// The file named by KRB_CONF (when set and not empty), else /etc/krb.conf.
const char *krbconf_path();

// Reads the file whole, and closes it again, into *f. Returns 1, or 0 when
// it cannot be read (errno then says why, or it is no regular file of at
// most KRB_CONF_MAX bytes, which a trace line tells under krb_debug). Every
// file it reads is held in one buffer of this module: a caller is done with
// *f before the next call (every reader reads within its own call).
[[nodiscard]] int krbconf_open(krbconf_file *f);

// How krbconf_start went.
enum class krbconf_begun {
    realm,      // the file is read and its first word is in realm
    defaulted,  // the file cannot be read, the first value was asked for: out holds the default
    failed      // the file cannot be read and another value was asked for, or it holds no word
};

// The start of every reading of the file: krbconf_open, then the first word
// (the local realm) into realm, cut to realm_cap - 1 characters. When the
// file cannot be read, only the first value (n == 1) has a built-in one: the
// text fallback is then copied into out (of room for it). On `realm`, *f
// stands after the first word, on the rest of its line.
[[nodiscard]] krbconf_begun krbconf_start(krbconf_file *f, char *realm, std::size_t realm_cap, int n,
                                          const char *fallback, char *out);

// Skips white space and reads the next word. The whole word is consumed; at
// most cap - 1 of its characters are kept in word, NUL-terminated (a longer
// word is cut). Returns 1, or 0 when the file ends before any word.
[[nodiscard]] int krbconf_word(krbconf_file *f, char *word, std::size_t cap);

// The next piece of a line: up to and including its line end, or
// KRB_CONF_LINE - 1 bytes, whichever comes first. Returns 1, or 0 at the end.
[[nodiscard]] int krbconf_line(krbconf_file *f, char (&line)[KRB_CONF_LINE]);

// Splits off the first two words of a line piece, each cut to its buffer.
// Returns 1 when the piece has at least two words (both written), 0 when it
// has fewer (neither written).
[[nodiscard]] int krbconf_two_words(const char *line, char *first, std::size_t first_cap, char *second,
                                    std::size_t second_cap);

}  // namespace k4

#endif

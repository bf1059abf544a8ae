/* see krbconf.h */
#include "kerberos/krbconf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace k4 {

static bool is_white(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The file's buffer: given to the stream before its first read, so the C
// library neither looks at the file for a size (a system call each time
// the file is opened) nor allocates one on the heap.
static char conf_buffer[8 * KRB_CONF_LINE];

std::FILE *krbconf_open()
{
    const char *path = std::getenv("KRB_CONF");
    if (path == nullptr || *path == '\0')
        path = "/etc/krb.conf";
    std::FILE *f = std::fopen(path, "r");
    if (f != nullptr)
        std::setvbuf(f, conf_buffer, _IOFBF, sizeof conf_buffer);
    return f;
}

int krbconf_word(std::FILE *f, char *word, std::size_t cap)
{
    int c;
    while ((c = std::fgetc(f)) != EOF && is_white(c)) {
    }
    if (c == EOF)
        return 0;
    std::size_t kept = 0;
    for (; c != EOF && !is_white(c); c = std::fgetc(f)) {
        if (kept + 1 < cap)
            word[kept++] = static_cast<char>(c);
    }
    // The white space that ended the word belongs to the rest of its line.
    if (c != EOF)
        std::ungetc(c, f);
    if (cap > 0)
        word[kept] = '\0';
    return 1;
}

int krbconf_line(std::FILE *f, char (&line)[KRB_CONF_LINE])
{
    return std::fgets(line, static_cast<int>(sizeof line), f) != nullptr;
}

// Copies the word at *p (cut to cap - 1 characters) and moves *p past it.
static void take_word(const char **p, char *out, std::size_t cap)
{
    const char *s = *p;
    std::size_t n = 0;
    while (s[n] != '\0' && !is_white(s[n]))
        ++n;
    std::size_t kept = n < cap ? n : cap - 1;
    std::memcpy(out, s, kept);
    out[kept] = '\0';
    *p = s + n;
}

static const char *skip_white(const char *s)
{
    while (*s != '\0' && is_white(*s))
        ++s;
    return s;
}

int krbconf_two_words(const char *line, char *first, std::size_t first_cap, char *second, std::size_t second_cap)
{
    const char *a = skip_white(line);
    if (*a == '\0')
        return 0;
    const char *rest = a;
    while (*rest != '\0' && !is_white(*rest))
        ++rest;
    const char *b = skip_white(rest);
    if (*b == '\0' || first_cap == 0 || second_cap == 0)
        return 0;
    take_word(&a, first, first_cap);
    take_word(&b, second, second_cap);
    return 1;
}

}  // namespace k4

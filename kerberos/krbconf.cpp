/* see krbconf.h */
#include "kerberos/krbconf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/conf_file.h"

namespace k4 {

static bool is_white(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The file's bytes, read whole: static, so reading it allocates nothing.
static char conf_text[KRB_CONF_MAX];

/* see krbconf.h */
const char *krbconf_path()
{
    const char *path = std::getenv("KRB_CONF");
    return path != nullptr && *path != '\0' ? path : "/etc/krb.conf";
}

/* see krbconf.h */
int krbconf_open(krbconf_file *f)
{
    std::size_t size = 0;
    if (conf_read_whole("KRB_CONF", krbconf_path(), conf_text, sizeof conf_text, &size) != conf_status::read)
        return 0;
    *f = {conf_text, size, 0};
    return 1;
}

/* see krbconf.h */
krbconf_begun krbconf_start(krbconf_file *f, char *realm, std::size_t realm_cap, int n, const char *fallback, char *out)
{
    if (!krbconf_open(f)) {
        if (n != 1)
            return krbconf_begun::failed;
        std::strcpy(out, fallback);
        return krbconf_begun::defaulted;
    }
    return krbconf_word(f, realm, realm_cap) ? krbconf_begun::realm : krbconf_begun::failed;
}

// The next byte as fgetc gives it, or EOF at the end.
static int next_byte(krbconf_file *f) { return f->at < f->size ? static_cast<unsigned char>(f->text[f->at++]) : EOF; }

/* see krbconf.h */
int krbconf_word(krbconf_file *f, char *word, std::size_t cap)
{
    int c;
    while ((c = next_byte(f)) != EOF && is_white(c)) {
    }
    if (c == EOF)
        return 0;
    std::size_t kept = 0;
    for (; c != EOF && !is_white(c); c = next_byte(f)) {
        if (kept + 1 < cap)
            word[kept++] = static_cast<char>(c);
    }
    // The white space that ended the word belongs to the rest of its line.
    if (c != EOF)
        --f->at;
    if (cap > 0)
        word[kept] = '\0';
    return 1;
}

/* see krbconf.h */
int krbconf_line(krbconf_file *f, char (&line)[KRB_CONF_LINE])
{
    if (f->at == f->size)
        return 0;
    // As fgets: up to and with the line end, at most one byte less than the
    // buffer; a NUL byte inside is copied like any other.
    const char *start = f->text + f->at;
    std::size_t room = std::min(f->size - f->at, sizeof line - 1);
    const auto *end = static_cast<const char *>(std::memchr(start, '\n', room));
    std::size_t n = end != nullptr ? static_cast<std::size_t>(end - start) + 1 : room;
    std::memcpy(line, start, n);
    line[n] = '\0';
    f->at += n;
    return 1;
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

/* see krbconf.h */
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

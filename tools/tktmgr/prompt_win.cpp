// The password of tktmgr login on Windows: from the console with its echo
// off after a prompt, or the first line of standard input when that is no
// console. While echo is off, a console control handler gives the echo back
// on Ctrl-C, Ctrl-Break and the console's closing before the program ends
// of them. Reads a byte at a time with _read, so no stdio buffer keeps a copy.
#include "tools/tktmgr/prompt.h"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

namespace tktmgr {

namespace {

using k4::krb_wipe;

DWORD saved_mode = 0;
volatile LONG echo_off = 0;

void give_back_console()
{
    if (InterlockedExchange(&echo_off, 0) != 0)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_mode);
}

// Runs on a thread of its own. The echo comes back first; then the next
// handler, or the default one, ends the program.
BOOL WINAPI on_event(DWORD)
{
    give_back_console();
    return FALSE;
}

// The line from standard input, without its line end (a final "\r" is no
// part of it either), wiped on every failure.
password_status read_line(password_buffer *pw, int *error)
{
    std::size_t n = 0;
    bool any = false;
    for (;;) {
        unsigned char c;
        int got = _read(0, &c, 1);
        if (got < 0) {
            *error = errno;
            krb_wipe(pw->bytes.data(), pw->bytes.size());
            return password_status::read_error;
        }
        if (got == 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (n == password_max) {
            krb_wipe(&c, 1);
            krb_wipe(pw->bytes.data(), pw->bytes.size());
            return password_status::too_long;
        }
        pw->bytes[n++] = c;
        krb_wipe(&c, 1);
    }
    if (!any)
        return password_status::nothing;
    if (n > 0 && pw->bytes[n - 1] == '\r')
        pw->bytes[--n] = 0;
    pw->length = n;
    return password_status::read;
}

password_status from_console(const char *prompt, password_buffer *pw, int *error)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) {
        *error = ENOTTY;
        return password_status::no_settings;
    }
    saved_mode = mode;
    SetConsoleCtrlHandler(on_event, TRUE);
    // Echo goes off before the prompt shows, and what was typed before it
    // is dropped; line input stays on, so the line end ends the read.
    FlushConsoleInputBuffer(in);
    if (!SetConsoleMode(in,
                        (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT)) {
        SetConsoleCtrlHandler(on_event, FALSE);
        *error = EIO;
        return password_status::echo_stays_on;
    }
    echo_off = 1;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    password_status status = read_line(pw, error);
    give_back_console();
    SetConsoleCtrlHandler(on_event, FALSE);
    // The line end typed was not echoed either.
    std::fputs("\n", stderr);
    return status;
}

}  // namespace

/* see prompt.h */
password_status read_password(const char *prompt, password_buffer *pw, int *error)
{
    *error = 0;
    pw->length = 0;
    // A console is what has a console mode: _isatty says yes to NUL too.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return from_console(prompt, pw, error);
    return read_line(pw, error);
}

}  // namespace tktmgr

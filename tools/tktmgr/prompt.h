// The password of tktmgr login: read from the terminal with echo off after a
// prompt, or the first line of standard input when that is no terminal.
// While echo is off, every signal that would end the program gives the
// terminal back before it takes effect, and one that stops it (Ctrl-Z) gives
// it back for the time of the stop: on the resume echo goes off again, the
// line typed so far is dropped and the prompt shows again. Reads a byte at a
// time with read(2) (_read on Windows), so no stdio buffer keeps a copy.
// prompt_posix.cpp or prompt_win.cpp, whichever the build picks.
#ifndef K4_TOOLS_TKTMGR_PROMPT_H
#define K4_TOOLS_TKTMGR_PROMPT_H

#include <array>
#include <cstddef>

#include "wipe/wipe.h"

namespace tktmgr {

// The longest password taken; a longer line is refused rather than cut.
constexpr std::size_t password_max = 255;

// The password typed, without its line end; wiped when it ends.
struct password_buffer {
    std::array<unsigned char, password_max + 1> bytes{};
    std::size_t length = 0;
    password_buffer() = default;
    password_buffer(const password_buffer &) = delete;
    password_buffer &operator=(const password_buffer &) = delete;
    ~password_buffer() { k4::krb_wipe(bytes.data(), bytes.size()); }
};

enum class password_status {
    read,           // *pw holds the line
    nothing,        // end of input before any byte
    too_long,       // a line longer than password_max; nothing kept
    read_error,     // read(2) failed; *error holds errno
    no_settings,    // the terminal's settings could not be read; *error holds errno
    echo_stays_on,  // echo could not be turned off; *error holds errno
    background,     // the terminal is another job's, and this one may not stop
};

// Reads the password into *pw; `prompt` goes to standard error when standard
// input is a terminal. However it returns, the terminal's settings, the
// signal mask and the signals' actions are as they were before the call,
// and nothing of a failed read is left in *pw.
password_status read_password(const char *prompt, password_buffer *pw, int *error);

}  // namespace tktmgr

#endif

// What tktmgr says when something is wrong: the one wording of each failure
// of the ticket area (unset variable, missing, empty, in use, damaged, too
// small) and of the command line, shared by every command so that list,
// login and destroy say the same thing the same way, with what to do about
// it. Keeps no state beyond the verbosity switch of list -s.
#ifndef K4_TOOLS_TKTMGR_REPORT_H
#define K4_TOOLS_TKTMGR_REPORT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "tools/tktmgr/named_area.h"

namespace tktmgr {

inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

// The largest area: its header keeps the size in a 16-bit word. And the
// size of one made without --size.
inline constexpr unsigned long area_size_max = 65535;
inline constexpr unsigned long area_size_default = 4096;

// The command that makes a fresh area and sets the variable. cmd.exe and
// PowerShell have no eval: there create prints the line each of them runs.
// The way to replace an area, with or without a size of its own (%lu),
// words that run as they stand in the shells the remedy is for.
#if defined(_WIN32)
inline constexpr const char *create_command =
    "tktmgr create --shell cmd (or --shell powershell), then run the line it prints";
inline constexpr const char *recreate_command =
    "tktmgr destroy, then tktmgr create --shell cmd (or --shell powershell) and run the line it prints";
inline constexpr const char *recreate_sized_format =
    "tktmgr destroy, then tktmgr create --size %lu --shell cmd (or --shell powershell) and run the line it "
    "prints";
#else
inline constexpr const char *create_command = "eval \"$(tktmgr create)\"";
inline constexpr const char *recreate_command = "tktmgr destroy; eval \"$(tktmgr create)\"";
inline constexpr const char *recreate_sized_format = "tktmgr destroy; eval \"$(tktmgr create --size %lu)\"";
#endif

// "tktmgr: <text>" on standard error, one line; returns exit_failure.
[[gnu::format(printf, 1, 2)]] int report_failure(const char *format, ...);
// The same with `lead` before the text ("login failed: ").
[[gnu::format(printf, 2, 0)]] int vreport_failure(const char *lead, const char *format, va_list ap);

// Silences report_failure for the rest of the run (list -s).
void report_quietly();

// KERBEROS_TICKETS unset (text null) or naming no key (key 0), in words:
// where there is none to destroy, that there is nothing to do; else how to
// make one. Returns exit_failure.
int area_unnamed(const char *text, area_purpose purpose);

// Why the latest look for the area with this key found none it could use
// (the store's verdict, kerberos/tkt_lifecycle.h): none, another user's, not
// attachable, or no ticket area. Returns exit_failure.
int area_unusable(uint32_t key, area_purpose purpose = area_purpose::use);

// A save into the area that failed (the store's status): the area's words
// for it, or for no room, the way to a larger area; `then` follows that
// remedy ("; tktmgr login", or empty). Returns exit_failure.
int save_failure(int code, const named_area &area, const char *then);

// What a ticket store status (kerberos/tf_util.h) means for the area with
// this key, with the remedy (77: the store's verdict); returns exit_failure.
int area_failure(int code, uint32_t key);

// "tktmgr: <what>" and the usage lines on standard error; returns exit_usage.
[[gnu::format(printf, 1, 2)]] int usage_failure(const char *format, ...);

// An argument `command` does not take: "COMMAND: unknown option -x" or
// "COMMAND takes no argument "word"", then the usage lines; exit_usage.
int unexpected_argument(const char *command, const char *arg);

// The usage lines (commands.h) alone on standard error; returns exit_usage.
int usage_lines();

}  // namespace tktmgr

#endif

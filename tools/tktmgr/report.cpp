/* see report.h */
#include "tools/tktmgr/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tkt_lifecycle.h"
#include "kerberos/tkt_record.h"
#include "kerberos/tkt_source.h"
#include "tools/tktmgr/commands.h"

namespace tktmgr {

namespace {

// Once set it stays set, since nothing here clears it. Only vreport_failure reads it;
// usage_failure goes straight to vreport, so a command-line mistake is still printed in a quiet
// run.
bool quiet = false;

// "tktmgr: <lead><text>" and the line end on standard error.
void vreport(const char *lead, const char *format, va_list ap)
{
    std::fflush(stdout);  // the library's traces (-d) come first in a shared pipe
    std::fputs("tktmgr: ", stderr);
    std::fputs(lead, stderr);
    // Uses up ap, so the caller may only va_end it afterwards. The va_start and va_end pairs stay
    // in the variadic functions that own the list.
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
}

// Why the area with this key is not used, in words, and the way out.
int word_reason(const k4::tkt_verdict &why, uint32_t key, area_purpose purpose = area_purpose::use)
{
    auto k = static_cast<unsigned long>(key);
    auto uid = static_cast<unsigned long>(why.owner.uid);
    auto user = static_cast<unsigned long>(why.owner.user);
    switch (why.reason) {
    case k4::area_reason::foreign:
        if (why.owner.uid == k4::area_unknown)
            return report_failure(
                "the ticket area with key %lu (KERBEROS_TICKETS) belongs to another user; make "
                "your own with: %s",
                k, create_command);
        return report_failure(
            "the ticket area belongs to uid %lu, not to you (uid %lu), and is not used: only its "
            "owner may use or destroy it; make your own with: %s",
            uid, user, create_command);
    case k4::area_reason::foreign_maker:
        return report_failure(
            "the ticket area was made by uid %lu and handed over to you (uid %lu), so its maker "
            "can still read and change it: it is neither used nor destroyed; make your own with: %s",
            static_cast<unsigned long>(why.owner.creator), user, create_command);
    case k4::area_reason::loose_mode:
        return report_failure(
            "the ticket area has mode %04lo, so others may read its keys or plant tickets, and is "
            "not used: destroy it and make a fresh one (always mode 0600) with: %s",
            static_cast<unsigned long>(why.owner.mode), recreate_command);
    case k4::area_reason::too_small:
        return report_failure(
            "the %s with key %lu (KERBEROS_TICKETS) is no ticket area: %lu bytes, less than its "
            "%lu-byte header; make one with: %s",
            why.noun, k, static_cast<unsigned long>(why.size), static_cast<unsigned long>(k4::TKT_HDR_SZ),
            create_command);
    case k4::area_reason::not_attachable:
        if (why.owner.mode == k4::area_unknown)
            return report_failure(
                "the ticket area with key %lu (KERBEROS_TICKETS) cannot be attached for reading "
                "and writing; make your own with: %s",
                k, create_command);
        return report_failure(
            "the ticket area with key %lu (KERBEROS_TICKETS) cannot be attached for reading and "
            "writing (mode %04lo); make your own with: %s",
            k, static_cast<unsigned long>(why.owner.mode), create_command);
    case k4::area_reason::damaged:
        return report_failure(
            "the ticket area with key %lu is damaged (bad format); remove it and make a new one "
            "with: %s",
            k, recreate_command);
    default:
        if (purpose == area_purpose::destroy)
            return report_failure(
                "there is no ticket area with key %lu (KERBEROS_TICKETS) to destroy: it was destroyed "
                "already or never made",
                k);
        return report_failure(
            "there is no ticket area with key %lu (KERBEROS_TICKETS): it was destroyed or never "
            "made; make one with: %s",
            k, create_command);
    }
}

}  // namespace

/* see report.h */
int report_failure(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vreport_failure("", format, ap);
    va_end(ap);
    return exit_failure;
}

/* see report.h */
int vreport_failure(const char *lead, const char *format, va_list ap)
{
    if (!quiet)
        vreport(lead, format, ap);
    // The status is the same when quiet, so silence never turns a failure into success.
    return exit_failure;
}

/* see report.h */
void report_quietly() { quiet = true; }

/* see report.h */
int area_unnamed(const char *text, area_purpose purpose)
{
    if (text == nullptr && purpose == area_purpose::destroy)
        return report_failure("KERBEROS_TICKETS is not set, so there is no ticket area to destroy");
    if (text == nullptr)
        return report_failure("KERBEROS_TICKETS is not set, so there is no ticket area to use; make one with: %s",
                              create_command);
    return report_failure(
        "KERBEROS_TICKETS=\"%s\" names no ticket area (it wants a key from 1 to 4294967295); make "
        "one with: %s",
        text, create_command);
}

/* see report.h */
int area_unusable(uint32_t key, area_purpose purpose) { return word_reason(k4::tkt_why(), key, purpose); }

/* see report.h */
int save_failure(int code, const named_area &area, const char *then)
{
    if (code == k4::NO_TKT_FIL)
        return area_unusable(area.key);
    if (code != k4::KFAILURE)
        return area_failure(code, area.key);
    // Twice the room, and no less than a fresh area's, as far as the
    // header's 16-bit size reaches: a tiny area doubled may still not hold
    // one login.
    unsigned long size = static_cast<unsigned long>(area.size);
    unsigned long larger = size * 2 < area_size_default ? area_size_default : size * 2;
    if (larger > area_size_max)
        larger = area_size_max;
    if (size >= area_size_max)
        return report_failure(
            "the ticket does not fit in the ticket area with key %lu, which has the largest size "
            "already (%lu bytes); empty it with a fresh login: tktmgr login",
            static_cast<unsigned long>(area.key), size);
    char remedy[192];
    std::snprintf(remedy, sizeof remedy, recreate_sized_format, larger);
    return report_failure(
        "the ticket does not fit in the ticket area with key %lu (%lu bytes); make a larger one with: %s%s",
        static_cast<unsigned long>(area.key), size, remedy, then);
}

/* see report.h */
int area_failure(int code, uint32_t key)
{
    unsigned long k = key;
    switch (code) {
    case k4::NO_TKT_FIL:
        return report_failure("the ticket area with key %lu holds no tickets; log in with: tktmgr login", k);
    case k4::TKT_FIL_LCK:
        return report_failure(
            "the ticket area with key %lu is in use by another program (its lock is held); try "
            "again when that program is done",
            k);
    case k4::TKT_FIL_ACC:
        return area_unusable(key);
    case k4::TKT_FIL_FMT:
        return word_reason(k4::tkt_verdict{k4::area_reason::damaged, {}, 0, ""}, key);
    default:
        return report_failure("the ticket area with key %lu cannot be used: %s", k, k4::krb_err_text(code));
    }
}

/* see report.h */
int usage_failure(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vreport("", format, ap);
    va_end(ap);
    return usage_lines();
}

/* see report.h */
int unexpected_argument(const char *command, const char *arg)
{
    // A lone "-" counts as an option too. An empty argument does not, and shows as "" in the
    // second message, which is why that one has quotes. For example, "list" with "-x" gives
    // "tktmgr: list: unknown option -x".
    if (arg[0] == '-')
        return usage_failure("%s: unknown option %s", command, arg);
    return usage_failure("%s takes no argument \"%s\"", command, arg);
}

/* see report.h */
int usage_lines()
{
    write_usage(stderr);
    return exit_usage;
}

}  // namespace tktmgr

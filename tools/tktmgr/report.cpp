/* see report.h */
#include "tools/tktmgr/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"

namespace k4 {

namespace {

bool quiet = false;

const char usage_synopsis[] =
    "usage: tktmgr create [--size N] [--key K]\n"
    "       tktmgr login [-d|--debug] NAME[.INSTANCE][@REALM]\n"
    "       tktmgr list [-s|--silent] [--utc]\n"
    "       tktmgr destroy\n"
    "       tktmgr -h|--help\n";

// "tktmgr: <lead><text>" and the line end on standard error.
void vreport(const char *lead, const char *format, va_list ap)
{
    std::fflush(stdout);  // the library's traces (-d) come first in a shared pipe
    std::fputs("tktmgr: ", stderr);
    std::fputs(lead, stderr);
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
}

// Why an area that the store refused with 77 is not used, and the way out.
int area_refused(const area_owner &o)
{
    auto uid = static_cast<unsigned long>(o.uid);
    auto user = static_cast<unsigned long>(o.user);
    if (o.uid != o.user)
        return report_failure("the ticket area belongs to uid %lu, not to you (uid %lu), and is not used: only its "
                              "owner may use or destroy it; make your own with \"tktmgr create\"",
                              uid, user);
    if (o.creator != o.user)
        return report_failure("the ticket area was made by uid %lu and handed over to you (uid %lu), so its maker "
                              "can still read and change it: it is neither used nor destroyed; make your own with "
                              "\"tktmgr create\"",
                              static_cast<unsigned long>(o.creator), user);
    return report_failure("the ticket area has mode %04lo, so others may read its keys or plant tickets, and is not "
                          "used: destroy it (tktmgr destroy) and make a fresh one with \"tktmgr create\" (always "
                          "mode 0600)",
                          static_cast<unsigned long>(o.mode));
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
    return exit_failure;
}

/* see report.h */
void report_quietly()
{
    quiet = true;
}

/* see report.h */
bool find_named_area(named_area *area, bool owners_right)
{
    const char *value = std::getenv("KERBEROS_TICKETS");
    if (value == nullptr) {
        report_failure("KERBEROS_TICKETS is not set, so there is no ticket area to use; make one with: %s",
                       create_command);
        return false;
    }
    area->key = tkt_key(value);
    if (area->key == 0) {
        report_failure("KERBEROS_TICKETS=\"%s\" names no ticket area (it wants a key from 1 to 4294967295); make "
                       "one with: %s",
                       value, create_command);
        return false;
    }
    area_view view{};
    area_owner owner{};
    switch (tkt_area(&view, &owner)) {
    case KSUCCESS:
        area->base = view.base;
        area->size = view.size;
        return true;
    case TKT_FIL_ACC:
        if (owners_right && owner.uid == owner.user && owner.creator == owner.user)
            return true;
        area_refused(owner);
        return false;
    default:
        area_missing(area->key);
        return false;
    }
}

/* see report.h */
int area_failure(int code, uint32_t key)
{
    unsigned long k = key;
    switch (code) {
    case NO_TKT_FIL:
        return report_failure("the ticket area with key %lu holds no tickets; log in with: tktmgr login NAME", k);
    case TKT_FIL_LCK:
        return report_failure("the ticket area with key %lu is in use by another program (its lock is held); try "
                              "again when that program is done",
                              k);
    case TKT_FIL_ACC: {
        area_view view{};
        area_owner owner{};
        (void)tkt_area(&view, &owner);
        return area_refused(owner);
    }
    case TKT_FIL_FMT:
        return report_failure("the ticket area with key %lu is damaged (bad format); remove it with tktmgr destroy "
                              "and make a new one with: %s",
                              k, create_command);
    default:
        return report_failure("the ticket area with key %lu cannot be used: %s", k, krb_err_text(code));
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
    if (arg[0] == '-')
        return usage_failure("%s: unknown option %s", command, arg);
    return usage_failure("%s takes no argument \"%s\"", command, arg);
}

/* see report.h */
int usage_lines()
{
    std::fputs(usage_synopsis, stderr);
    return exit_usage;
}

/* see report.h */
void usage_help(const char *details)
{
    std::fputs(usage_synopsis, stdout);
    std::fputs(details, stdout);
}

}  // namespace k4

/* see get.h */
// The request and the save are the library's own (get_ad_tkt), the very
// path the client takes for a ticket it lacks: the ticket is saved only
// while the area still holds the login whose ticket-granting ticket asked
// for it. Before it asks, get makes sure there is such a login, not expired,
// and a route to the KDC, so that each failure has login's words and
// remedies; after, it reads back the key version of the ticket it saved,
// the newest of that service (the store appends; an older one of the same
// service stays where it was).
#include "tools/tktmgr/get.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "kerberos/wipe_rec.h"
#include "tools/tktmgr/held.h"
#include "tools/tktmgr/kdc_route.h"
#include "tools/tktmgr/lifetime.h"
#include "tools/tktmgr/listing.h"
#include "tools/tktmgr/principal.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

namespace {

constexpr command_words get_words{"get", "SERVICE", "get failed: "};

// As long as the ticket-granting ticket allows: the KDC cuts the lifetime
// asked for to what is left of that.
constexpr int service_lifetime = lifetime_max_units;

// "tktmgr: get failed: ..." on standard error; returns the exit status.
[[gnu::format(printf, 1, 2)]] int fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int status = vreport_failure(get_words.lead, format, ap);
    va_end(ap);
    return status;
}

// The command line: -d, and the one service into *service. Returns 0 or an
// exit status (message printed).
int read_arguments(int argc, char **argv, const char **service)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-d") == 0 || std::strcmp(argv[i], "--debug") == 0)
            k4::krb_debug = 1;
        else if (argv[i][0] == '-')
            return unexpected_argument("get", argv[i]);
        else if (*service != nullptr)
            return usage_failure("get takes one service, not \"%s\" and \"%s\"", *service, argv[i]);
        else
            *service = argv[i];
    }
    if (*service == nullptr)
        return usage_failure("get wants the service to fetch a ticket for, SERVICE[.INSTANCE][@REALM]");
    return 0;
}

// The area's tickets of the service, as many as there are, and the last
// one's key version.
struct stored_tickets {
    int count = 0;
    int kvno = -1;
};

// Reads the area for the service's tickets: 0, or the store's status.
int find_stored(const principal_name &svc, stored_tickets *out)
{
    // A Ctrl-C while the lock is held would leave it held for good.
    held_signals held;
    int r = k4::tf_init("", 0);
    if (r != 0)
        return r;
    k4::CREDENTIALS c;
    c.ticket_st.length = 0;  // what the wipe counts, if nothing fills it
    if ((r = k4::tf_get_pname(c.pname)) == 0 && (r = k4::tf_get_pinst(c.pinst)) == 0) {
        while ((r = k4::tf_get_cred(&c)) == 0) {
            if (std::strcmp(c.service, svc.name) == 0 && std::strcmp(c.instance, svc.instance) == 0 &&
                std::strcmp(c.realm, svc.realm) == 0) {
                out->count++;
                out->kvno = c.kvno;
            }
        }
    }
    k4::tf_close();
    k4::krb_wipe_cred(&c);
    return r == -1 ? 0 : r;
}

// A service ticket is asked for with the area's ticket-granting ticket of
// its realm: there must be one, not expired. *who gets the area's
// principal, in the area's realm. Returns 0 or an exit status (message
// printed).
int check_login(const named_area &area, principal_name *who)
{
    if (int r = area_status(); r != 0)
        return area_failure(r, area.key);
    if (int r = k4::krb_get_tf_fullname("", who->name, who->instance, who->realm); r != k4::KSUCCESS)
        return area_failure(r == k4::KFAILURE ? k4::NO_TKT_FIL : r, area.key);
    const char *realm = who->realm;
    k4::CREDENTIALS tgt;
    tgt.ticket_st.length = 0;
    int r = k4::krb_get_cred("krbtgt", realm, realm, &tgt);
    long long ends = static_cast<long long>(tgt.issue_date) + tgt.lifetime * lifetime_unit_seconds;
    k4::krb_wipe_cred(&tgt);
    if (r != k4::KSUCCESS && r != k4::GC_NOTKT)
        return area_failure(r, area.key);
    if (r == k4::GC_NOTKT)
        return report_failure(
            "the ticket area with key %lu holds no ticket-granting ticket of %s; log in with: tktmgr login",
            static_cast<unsigned long>(area.key), realm);
    if (ends <= static_cast<long long>(std::time(nullptr)))
        return report_failure(
            "the ticket-granting ticket of %s in the ticket area with key %lu has expired; log in again "
            "with: tktmgr login",
            realm, static_cast<unsigned long>(area.key));
    return 0;
}

// What get_ad_tkt's status means, for the service asked for. Returns the
// exit status (message printed).
int fetch_failure(int code, const principal_name &svc, const char *given, const named_area &area,
                  const principal_name &who, const k4::kdc_route &route, long seconds)
{
    // A KDC's error reply may carry any number: its code is the one it sent.
    if (k4::rep_err_code != 0 && code == k4::rep_err_code)
        return kdc_refusal(static_cast<uint32_t>(code), principal_text(svc), svc.realm, get_words.lead);
    switch (code) {
    case k4::SKDC_RETRY:
    case k4::SKDC_CANT:
        return kdc_exchange_failure(code, route, seconds, get_words.lead);
    case k4::AD_NOTGT:
        return fail(
            "the ticket area with key %lu holds another login now than the one that asked; nothing was "
            "saved; ask again with: tktmgr get %s",
            static_cast<unsigned long>(area.key), given);
    case k4::RD_AP_TIME:
        return fail("the KDC's clock is more than %d seconds away from ours", k4::K4_CLOCK_SKEW);
    case k4::INTK_ERR:
        return fail(
            "the KDC's reply does not open with the ticket-granting ticket's session key, or names "
            "another service than %s",
            principal_text(svc).c_str());
    case k4::INTK_PROT:
    case k4::KDC_PKT_VER:
        return fail("the KDC's reply is malformed");
    case k4::KFAILURE:
    case k4::NO_TKT_FIL:
        // A larger area starts empty: the login goes into it again.
        return save_failure(code, area, ("; tktmgr login " + principal_text(who)).c_str());
    default:
        return area_failure(code, area.key);
    }
}

}  // namespace

/* see get.h */
int cmd_get(int argc, char **argv)
{
    const char *given = nullptr;
    if (int status = read_arguments(argc, argv, &given); status != 0)
        return status;
    principal_name svc{};
    if (int status = name_principal(given, get_words, &svc); status != 0)
        return status;
    named_area area;
    if (!find_named_area(&area))
        return exit_failure;
    principal_name who{};
    if (int status = check_login(area, &who); status != 0)
        return status;
    const char *realm = who.realm;
    k4::kdc_route route, home;
    if (int status = find_kdc_route(svc.realm, get_words.lead, &route); status != 0)
        return status;
    // Another realm's ticket is asked for with a ticket-granting ticket for
    // it, which the area's own realm's KDC gives first.
    if (std::strcmp(realm, svc.realm) != 0)
        if (int status = find_kdc_route(realm, get_words.lead, &home); status != 0)
            return status;

    stored_tickets before, after;
    if (int r = find_stored(svc, &before); r != 0)
        return area_failure(r, area.key);
    announce_kdc_wait(route);
    auto asked = std::chrono::steady_clock::now();
    k4::rep_err_code = 0;
    int code = k4::get_ad_tkt(svc.name, svc.instance, svc.realm, service_lifetime);
    auto waited = std::chrono::steady_clock::now() - asked;
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    if (code != k4::KSUCCESS)
        return fetch_failure(code, svc, given, area, who, route, (ms + 500) / 1000);
    if (int r = find_stored(svc, &after); r != 0)
        return area_failure(r, area.key);
    // An error reply with the code 0 is no ticket either.
    if (after.count <= before.count)
        return fail("the KDC refused without a reason (error code 0)");
    if (std::printf("%s: kvno %d\n", principal_text(svc).c_str(), after.kvno) < 0 || std::fflush(stdout) != 0)
        return report_failure("cannot write the key version: %s", std::strerror(errno));
    return 0;
}

}  // namespace tktmgr

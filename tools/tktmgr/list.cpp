/* see list.h */
// Everything is read under the area's read lock into plain
// records without the session keys, and printed after the lock is released,
// so a slow reader of the output never holds up the client.
#include "tools/tktmgr/list.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "kerberos/tkt_lock.h"
#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/report.h"
#include "wipe/wipe.h"

namespace tktmgr {

namespace {

// One stored ticket, as much of it as may be shown.
struct listed_ticket {
    std::string service, instance, realm;
    int lifetime = 0;
    int kvno = 0;
    int ticket_length = 0;
    int32_t issue_date = 0;

    long long expiry() const
    {
        return static_cast<long long>(issue_date) + (lifetime > 0 ? lifetime : 0) * lifetime_unit_seconds;
    }
};

struct listing {
    std::string pname, pinst;
    std::vector<listed_ticket> tickets;

    // The realm of the area, that of its first ticket; empty without one.
    std::string realm() const { return tickets.empty() ? std::string() : tickets.front().realm; }
};

std::string dotted(const std::string &name, const std::string &instance)
{
    return instance.empty() ? name : name + "." + instance;
}

// The area's principal and tickets: 0, or the store's status. `pause`:
// list's own reading, which makes the pause under the lock (area_guard.h);
// login's look at the area makes none.
int read_listing(listing *out, bool pause)
{
    // A Ctrl-C while the lock is held would leave it held for good.
    held_signals held;
    int r = k4::tf_init("", 0);
    if (r != 0)
        return r;
    if (pause)
        pause_with_lock();
    k4::CREDENTIALS c;
    if ((r = k4::tf_get_pname(c.pname)) != 0 || (r = k4::tf_get_pinst(c.pinst)) != 0)
        return r;
    out->pname = c.pname;
    out->pinst = c.pinst;
    while ((r = k4::tf_get_cred(&c)) == 0) {
        k4::krb_wipe(c.session, sizeof c.session);
        out->tickets.push_back({c.service, c.instance, c.realm, c.lifetime, c.kvno, c.ticket_st.length, c.issue_date});
    }
    k4::tf_close();
    k4::krb_wipe(&c, sizeof c);
    return r == -1 ? 0 : r;
}

// The local zone at t as a POSIX C library abbreviates it ("UTC", "CET").
// Windows' C library names zones in full ("Greenwich Standard Time"), and
// has no abbreviation to give: there the offset from UTC stands instead,
// "+0100", or "UTC" for none, so that both listings read alike.
std::string zone_text(std::time_t t, const std::tm &local)
{
    char name[64];
    if (std::strftime(name, sizeof name, "%Z", &local) != 0 && std::strchr(name, ' ') == nullptr)
        return name;
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr)
        return "?";
    // Local and UTC are at most a day apart: a different year is one day.
    int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1) : local.tm_yday - utc.tm_yday;
    int minutes = (days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    if (minutes == 0)
        return "UTC";
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02d%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                  std::abs(minutes) % 60);
    return offset;
}

// "YYYY-MM-DD HH:MM:SS ZONE" in local time or UTC.
std::string time_text(long long when, bool utc)
{
    std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    bool ok = utc ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
    char text[64];
    if (!ok || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return "?";
    return std::string(text) + " " + (utc ? "UTC" : zone_text(t, tm));
}

std::string ticket_line(const listed_ticket &t, long long now, bool utc)
{
    bool expired = now >= t.expiry();
    return dotted(t.service, t.instance) + "@" + t.realm + " issued " + time_text(t.issue_date, utc) + ", " +
           (expired ? "expired " : "expires ") + time_text(t.expiry(), utc) + " (" + lifetime_text(t.lifetime) +
           "), kvno " + std::to_string(t.kvno) + ", ticket " + std::to_string(t.ticket_length) + " bytes\n";
}

// The area first, as every program names it, so that a user with several
// knows which one this is.
std::string listing_text(const named_area &area, const listing &l, long long now, bool utc)
{
    std::string realm = l.realm();
    std::string out =
        "ticket area: KERBEROS_TICKETS=" + std::to_string(area.key) + " (" + std::to_string(area.size) + " bytes)\n";
    out += "principal: " + dotted(l.pname, l.pinst) + (realm.empty() ? "" : "@" + realm) + "\n";
    for (const listed_ticket &t : l.tickets)
        out += ticket_line(t, now, utc);
    return out;
}

// The area's ticket-granting ticket of its own realm, or null.
const listed_ticket *own_tgt(const listing &l)
{
    std::string realm = l.realm();
    for (const listed_ticket &t : l.tickets) {
        if (t.service == "krbtgt" && t.instance == realm && t.realm == realm)
            return &t;
    }
    return nullptr;
}

// Whether the area holds a ticket-granting ticket of its own realm that is
// still valid at `now`.
bool logged_in(const listing &l, long long now)
{
    const listed_ticket *t = own_tgt(l);
    return t != nullptr && now < t->expiry();
}

}  // namespace

void announce_login(const asked_lifetime *asked)
{
    if (asked == nullptr && isatty(STDERR_FILENO) == 0)
        return;
    listing l;
    const listed_ticket *t = read_listing(&l, false) == 0 ? own_tgt(l) : nullptr;
    if (t == nullptr)
        return;
    std::string wanted;
    if (asked != nullptr)
        wanted =
            ", asked for " + duration_text(asked->units) + (asked->capped ? ", the longest a ticket can carry" : "");
    std::fprintf(stderr, "got a ticket-granting ticket for %s@%s, valid until %s (%s%s)\n",
                 dotted(l.pname, l.pinst).c_str(), t->realm.c_str(), time_text(t->expiry(), false).c_str(),
                 lifetime_text(t->lifetime).c_str(), wanted.c_str());
}

int area_status()
{
    listing l;
    return read_listing(&l, false);
}

int cmd_list(int argc, char **argv)
{
    bool silent = false;
    bool utc = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-s") == 0 || std::strcmp(argv[i], "--silent") == 0)
            silent = true;
        else if (std::strcmp(argv[i], "--utc") == 0)
            utc = true;
        else
            return unexpected_argument("list", argv[i]);
    }
    if (silent) {
        report_quietly();
        k4::tkt_on_stale_lock(nullptr);  // a cleared stale lock goes unsaid too
    }

    named_area area;
    if (!find_named_area(&area))
        return exit_failure;
    listing l;
    if (int r = read_listing(&l, true); r != 0)
        return area_failure(r, area.key);
    long long now = static_cast<long long>(std::time(nullptr));
    if (silent)
        return logged_in(l, now) ? 0 : exit_failure;
    std::string out = listing_text(area, l, now, utc);
    if (std::fputs(out.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        return report_failure("cannot write the list: %s", std::strerror(errno));
    return 0;
}

}  // namespace tktmgr

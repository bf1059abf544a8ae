/* see listing.h */
// Everything is read under the area's read lock into plain records without
// the session keys, and worded after the lock is released, so a slow
// reader of the output never holds up the client.
#include "tools/tktmgr/listing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/held.h"
#include "wipe/wipe.h"

namespace tktmgr {

namespace {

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

}  // namespace

/* see listing.h */
std::string dotted(const std::string &name, const std::string &instance)
{
    return instance.empty() ? name : name + "." + instance;
}

/* see listing.h */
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

/* see listing.h */
int area_status()
{
    listing l;
    return read_listing(&l, false);
}

/* see listing.h */
const listed_ticket *own_tgt(const listing &l)
{
    std::string realm = l.realm();
    for (const listed_ticket &t : l.tickets) {
        if (t.service == "krbtgt" && t.instance == realm && t.realm == realm)
            return &t;
    }
    return nullptr;
}

/* see listing.h */
bool logged_in(const listing &l, long long now)
{
    const listed_ticket *t = own_tgt(l);
    return t != nullptr && now < t->expiry();
}

/* see listing.h */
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

}  // namespace tktmgr

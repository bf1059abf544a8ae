/* see list.h */
// The listing's words; the reading is listing.cpp's.
#include "tools/tktmgr/list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kerberos/tkt_lock.h"
#include "tools/tktmgr/listing.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

namespace {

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

}  // namespace

/* see list.h */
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

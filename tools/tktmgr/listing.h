// The ticket area's content as the commands read it: the principal and the
// tickets, as much of each as may be shown (never a key), read whole under
// the area's read lock; and the words of a time. list prints it, login and
// get ask it whether the area can serve and what a login left in it.
#ifndef K4_TOOLS_TKTMGR_LISTING_H
#define K4_TOOLS_TKTMGR_LISTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tktmgr/lifetime.h"

namespace tktmgr {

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

// "name.instance", or the name alone for an empty instance.
std::string dotted(const std::string &name, const std::string &instance);

// The area of KERBEROS_TICKETS into *out: 0, or the ticket store's status
// (76 no area or an empty one, 78 in use, 79 damaged). `pause`: list's own
// reading, which makes the pause under the lock that the tests' build sets
// (area_guard.h); the other commands' looks make none.
int read_listing(listing *out, bool pause);

// Reads the whole area as list does, printing nothing: read_listing's status.
int area_status();

// The area's ticket-granting ticket of its own realm, or null.
const listed_ticket *own_tgt(const listing &l);

// Whether the area holds a ticket-granting ticket of its own realm that is
// still valid at `now`.
bool logged_in(const listing &l, long long now);

// "YYYY-MM-DD HH:MM:SS ZONE" in local time or UTC.
std::string time_text(long long when, bool utc);

}  // namespace tktmgr

#endif

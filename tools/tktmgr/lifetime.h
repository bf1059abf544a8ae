// A ticket's lifetime as tktmgr takes and shows it. On the wire and in the
// ticket area it is one byte counting units of 5 minutes, so the longest a
// request can ask for is 255 units, 21h15m; people write hours and minutes.
// Used by login (-l) and list.
#ifndef K4_TOOLS_TKTMGR_LIFETIME_H
#define K4_TOOLS_TKTMGR_LIFETIME_H

#include <string>

namespace tktmgr {

inline constexpr long long lifetime_unit_seconds = 5 * 60;
inline constexpr int lifetime_max_units = 255;

// What a -l argument asks for: in units, rounded up to the next whole unit
// and at most lifetime_max_units (capped says the text asked for more).
struct asked_lifetime {
    int units = 0;
    bool capped = false;
};

// The forms a lifetime is written in: days, hours, minutes and seconds, each
// at most once and in that order ("10h", "90m", "1h30m", "1d", "45s"); hours
// and minutes "H:MM" ("1:30"); or a bare number of minutes ("90"). False for
// anything else, or a lifetime of no time at all.
bool parse_lifetime(const char *text, asked_lifetime *out);

// "8h00m" for a count of units (0 or more).
std::string duration_text(int units);

// "lifetime 8h00m" for a count of units, or what is wrong with it.
std::string lifetime_text(int units);

}  // namespace tktmgr

#endif

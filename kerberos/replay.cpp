/* see replay.h */
#include "kerberos/replay.h"

#include <cstring>

namespace k4 {

namespace {

struct slot {
    bool used;
    replay_entry e;
};

slot ring[REPLAY_SLOTS];
std::size_t next_slot = 0;  // where the next entry goes: the oldest when full
krb_replay_check hook = nullptr;
void *hook_arg = nullptr;

// More than the skew window from the clock either way: such an authenticator
// is refused on its time before the cache is asked, so it needs no place.
bool stale(const replay_entry &e, uint32_t now)
{
    int32_t age = static_cast<int32_t>(now - e.time_sec);
    return age > K4_CLOCK_SKEW || age < -K4_CLOCK_SKEW;
}

bool same(const replay_entry &a, const replay_entry &b)
{
    return a.time_sec == b.time_sec && a.time_usec == b.time_usec && std::strcmp(a.pname, b.pname) == 0 &&
           std::strcmp(a.pinst, b.pinst) == 0 && std::strcmp(a.prealm, b.prealm) == 0;
}

int builtin_check(const replay_entry *entry, uint32_t now)
{
    bool seen = false;
    for (auto &s : ring) {
        if (s.used && stale(s.e, now))
            s = slot{};
        else if (s.used && same(s.e, *entry))
            seen = true;
    }
    if (seen)
        return RD_AP_REPEAT;
    ring[next_slot] = slot{true, *entry};
    next_slot = (next_slot + 1) % REPLAY_SLOTS;
    return KSUCCESS;
}

}  // namespace

int replay_check(const replay_entry *entry, uint32_t now)
{
    return hook != nullptr ? hook(entry, now, hook_arg) : builtin_check(entry, now);
}

std::size_t replay_cache_size()
{
    std::size_t n = 0;
    for (const auto &s : ring)
        n += s.used ? 1 : 0;
    return n;
}

/* see server.h */
void krb_set_replay_cache(krb_replay_check check, void *arg)
{
    hook = check;
    hook_arg = arg;
    for (auto &s : ring)
        s = slot{};
    next_slot = 0;
}

}  // namespace k4

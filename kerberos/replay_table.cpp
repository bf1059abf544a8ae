/* see replay_table.h */
#include "kerberos/replay_table.h"

#include <atomic>
#include <cstring>

namespace k4 {

namespace {

// The digest is SHA-256, so any 8 of its bytes are as good an index as any other.
std::size_t index_at(const unsigned char *digest, std::size_t from, std::size_t buckets)
{
    uint64_t v = 0;
    for (std::size_t i = 0; i < 8; i++)
        v = v << 8 | digest[from + i];
    return static_cast<std::size_t>(v & (buckets - 1));
}

// The two buckets a digest may live in; distinct, so that a full bucket always leaves the other.
void buckets_of(const unsigned char *digest, std::size_t count, std::size_t *a, std::size_t *b)
{
    std::size_t buckets = count / REPLAY_BUCKET;
    *a = index_at(digest, 0, buckets);
    *b = index_at(digest, 8, buckets);
    if (*b == *a)
        *b = *a ^ 1;
}

// The free slot of bucket `at` (never used, or expired) and its live entries.
replay_slot *free_slot(replay_slot *slots, std::size_t at, uint32_t now, std::size_t *live)
{
    replay_slot *found = nullptr;
    *live = 0;
    for (std::size_t i = 0; i < REPLAY_BUCKET; i++) {
        replay_slot *s = &slots[at * REPLAY_BUCKET + i];
        if (s->in_use != 0 && !replay_expired(s->time_sec, now))
            ++*live;
        else if (found == nullptr)
            found = s;
    }
    return found;
}

bool holds(const replay_slot *slots, std::size_t at, const unsigned char *digest)
{
    for (std::size_t i = 0; i < REPLAY_BUCKET; i++) {
        const replay_slot &s = slots[at * REPLAY_BUCKET + i];
        if (s.in_use != 0 && std::memcmp(s.digest, digest, K4_REPLAY_DIGEST_LEN) == 0)
            return true;
    }
    return false;
}

// Writes the entry into the slot so that a process killed between any two
// stores leaves the slot free or whole: the stores reach the mapped file in
// the order written, which the fences keep the compiler from changing (a
// killed process's stores that did execute are not lost).
void put(replay_slot *s, const unsigned char *digest, uint32_t t)
{
    if (s->in_use != 0) {
        // An expired entry: marked free first, so a half-new digest never counts.
        s->in_use = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    std::memcpy(s->digest, digest, K4_REPLAY_DIGEST_LEN);
    s->time_sec = t;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s->in_use = 1;
}

// Into the less full of the digest's two buckets: false when both are full of live entries.
bool place(replay_slot *slots, std::size_t count, const unsigned char *digest, uint32_t t, uint32_t now)
{
    std::size_t a = 0, b = 0;
    buckets_of(digest, count, &a, &b);
    std::size_t live_a = 0, live_b = 0;
    replay_slot *free_a = free_slot(slots, a, now, &live_a);
    replay_slot *free_b = free_slot(slots, b, now, &live_b);
    replay_slot *into = free_a != nullptr && (free_b == nullptr || live_a <= live_b) ? free_a : free_b;
    if (into == nullptr)
        return false;
    put(into, digest, t);
    return true;
}

}  // namespace

std::size_t replay_slots_for(std::size_t entries)
{
    if (entries == 0 || entries > REPLAY_MAX_ENTRIES)
        return 0;
    std::size_t slots = REPLAY_MIN_SLOTS;
    while (slots < 2 * entries)
        slots *= 2;
    return slots;
}

bool replay_expired(uint32_t t, uint32_t now) { return static_cast<int32_t>(now - t) > K4_CLOCK_SKEW; }

int replay_table_check(replay_slot *slots, std::size_t count, const unsigned char *digest, uint32_t t, uint32_t now)
{
    std::size_t a = 0, b = 0;
    buckets_of(digest, count, &a, &b);
    if (holds(slots, a, digest) || holds(slots, b, digest))
        return RD_AP_REPEAT;
    return place(slots, count, digest, t, now) ? KSUCCESS : K4_REPLAY_FULL;
}

bool replay_table_move(const replay_slot *from, std::size_t from_count, replay_slot *to, std::size_t to_count,
                       uint32_t now)
{
    for (std::size_t i = 0; i < from_count; i++) {
        const replay_slot &s = from[i];
        if (s.in_use != 0 && !replay_expired(s.time_sec, now) && !place(to, to_count, s.digest, s.time_sec, now))
            return false;
    }
    return true;
}

std::size_t replay_table_used(const replay_slot *slots, std::size_t count)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i++)
        n += slots[i].in_use != 0 ? 1 : 0;
    return n;
}

}  // namespace k4

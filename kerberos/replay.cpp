/* see replay.h */
#include "kerberos/replay.h"

#include <cstring>
#include <new>

#include "kerberos/replay_table.h"
#include "kerberos/sha256.h"

namespace k4 {

namespace {

krb_replay_check hook = nullptr;
void *hook_arg = nullptr;

// The built-in cache: `count` slots at `slots` (none until the first
// request), at most `bound` of them.
replay_slot *slots = nullptr;
std::size_t count = 0;
std::size_t bound = replay_slots_for(K4_REPLAY_DEFAULT_LIMIT);

void forget_all()
{
    delete[] slots;
    slots = nullptr;
    count = 0;
}

// A table twice the size with the live entries moved in: false when no
// memory is left (the table is then as it was).
bool grow(uint32_t now)
{
    for (std::size_t next = count == 0 ? REPLAY_MIN_SLOTS : 2 * count; next <= bound; next *= 2) {
        auto *bigger = new (std::nothrow) replay_slot[next]();
        if (bigger == nullptr)
            return false;
        if (replay_table_move(slots, count, bigger, next, now)) {
            delete[] slots;
            slots = bigger;
            count = next;
            return true;
        }
        delete[] bigger;
    }
    return false;
}

int builtin_check(const replay_entry *entry, uint32_t now)
{
    if (count == 0 && !grow(now))
        return K4_REPLAY_FULL;
    int status = replay_table_check(slots, count, entry->digest, entry->time_sec, now);
    // Both buckets full of live entries: room is made by growing, never by dropping one.
    while (status == K4_REPLAY_FULL && grow(now))
        status = replay_table_check(slots, count, entry->digest, entry->time_sec, now);
    return status;
}

// The length of the zero-terminated text in a name field of `field` bytes (all of them when unterminated).
std::size_t name_length(const char *name, std::size_t field)
{
    const void *end = std::memchr(name, '\0', field);
    return end != nullptr ? static_cast<std::size_t>(static_cast<const char *>(end) - name) : field;
}

void take(sha256_ctx *c, const void *p, std::size_t n)
{
    const unsigned char length[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    sha256_update(c, length, sizeof length);
    sha256_update(c, p, n);
}

}  // namespace

void replay_digest(const char *pname, const char *pinst, const char *prealm, const unsigned char *sealed, std::size_t n,
                   unsigned char out[K4_REPLAY_DIGEST_LEN])
{
    static_assert(K4_REPLAY_DIGEST_LEN == SHA256_LEN, "the digest is SHA-256");
    sha256_ctx c;
    sha256_init(&c);
    take(&c, pname, name_length(pname, ANAME_SZ));
    take(&c, pinst, name_length(pinst, INST_SZ));
    take(&c, prealm, name_length(prealm, REALM_SZ));
    take(&c, sealed, n);
    sha256_final(&c, out);
}

int replay_check(const replay_entry *entry, uint32_t now)
{
    return hook != nullptr ? hook(entry, now, hook_arg) : builtin_check(entry, now);
}

std::size_t replay_cache_size() { return replay_table_used(slots, count); }

std::size_t replay_cache_slots() { return count; }

/* see server.h */
void krb_set_replay_cache(krb_replay_check check, void *arg)
{
    hook = check;
    hook_arg = arg;
    forget_all();
}

/* see server.h */
int krb_set_replay_cache_limit(std::size_t entries)
{
    std::size_t slots_wanted = replay_slots_for(entries);
    if (slots_wanted == 0)
        return KFAILURE;
    bound = slots_wanted;
    forget_all();
    return KSUCCESS;
}

}  // namespace k4

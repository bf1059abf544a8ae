// The ticket area's backend on Windows: a section (a file mapping backed by
// the paging file) in the session's local namespace, named from its key
// ("Local\k4-tickets-KEY"), made, opened and mapped once, removed, and the
// indivisible steps on the header's words. Owns the table of mapped areas.
//
// What POSIX gives and Windows does not:
// - A named section lives only while a handle to it is open. The area must
//   outlive the program that made it, so create starts its keeper (a
//   second process of this program, section_keeper.h), which holds the
//   section open until remove sets its end event
//   ("Local\k4-tickets-KEY-end"), and holds the mutex
//   "Local\k4-tickets-KEY-keeper" for as long.
// - Who may use it is a security descriptor, not a mode: all three objects
//   are made owned by this account with a DACL that grants this account
//   alone. On open the section's descriptor is read back and turned into
//   the owner and mode that the store checks (kerberos/tkt_owner.cpp); the
//   event and the mutex, found by name, count only when theirs says the
//   same, since another account may make either once the name is free.
// - No attachment count: "alone" is the section's handle count, less the
//   keeper's handle while the keeper's mutex is held, being this process's
//   own one handle (every process keeps its handle open for as long as the
//   area is mapped).
// - Removed: the name lives as long as any handle, so remove returns once
//   the keeper has let go; the key names the section still while other
//   programs have it open (the store tells its caller so).
// It knows nothing of the area's layout beyond its header words.
#include "platform/area.h"

#include <windows.h>
#include <ntsecapi.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/kernel_objects.h"
#include "platform/section_keeper.h"

namespace k4 {

namespace {

// A process uses one area, a test a few in turn; a full table first lets go
// of removed areas, then refuses instead of piling up mappings.
struct mapping {
    uint32_t key;
    HANDLE section;
    bool removed;  // by remove: the key no longer names it
    area_view view;
    area_owner owner;  // as the descriptor said when it was opened
};
std::array<mapping, 8> mapped{};
std::size_t mapped_count = 0;

// The names of the section, its end event and its keeper's mutex for a key.
struct area_names {
    wchar_t section[64];
    wchar_t end[64];
    wchar_t keeper[64];
};

area_names names_of(uint32_t key)
{
    area_names n;
    std::swprintf(n.section, 64, L"Local\\k4-tickets-%lu", static_cast<unsigned long>(key));
    std::swprintf(n.end, 64, L"Local\\k4-tickets-%lu-end", static_cast<unsigned long>(key));
    std::swprintf(n.keeper, 64, L"Local\\k4-tickets-%lu-keeper", static_cast<unsigned long>(key));
    return n;
}

// Rights on the section for its account: map it for reading and writing,
// query its size, read its descriptor back; on the end event, set it and
// read it back; on the keeper's mutex, hold it, ask who does and read it
// back.
constexpr DWORD SECTION_RIGHTS = SECTION_MAP_READ | SECTION_MAP_WRITE | SECTION_QUERY | READ_CONTROL;
constexpr DWORD EVENT_RIGHTS = EVENT_MODIFY_STATE | SYNCHRONIZE | READ_CONTROL;
constexpr DWORD HELD_RIGHTS = SYNCHRONIZE | MUTANT_QUERY_STATE | READ_CONTROL;

// An object opened by name, kept only when it is this account's alone:
// anyone may make one under a name that is free.
HANDLE own_or_none(HANDLE h)
{
    if (h != nullptr && !is_own(h)) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

// ------------------------------------------------------------- the table

// Unmaps the area of table entry i and lets the last entry take its place.
void forget(std::size_t i)
{
    UnmapViewOfFile(mapped[i].view.base);
    CloseHandle(mapped[i].section);
    mapped[i] = mapped[--mapped_count];
}

// Lets go of the areas removed since they were mapped.
void drop_removed()
{
    for (std::size_t i = 0; i < mapped_count;) {
        if (mapped[i].removed)
            forget(i);
        else
            i++;
    }
}

void give(const mapping &m, area_view *view, area_owner *owner)
{
    *view = m.view;
    if (owner != nullptr)
        *owner = m.owner;
}

// Why a section could not be opened or mapped, from errno: another
// account's (access denied), or, as far as this account can tell, none.
area_reason refusal() { return errno == EACCES ? area_reason::foreign : area_reason::missing; }

// Maps the section (opened under key) and records it: usable, or why not
// with errno set and the handle closed.
area_reason map_new(uint32_t key, HANDLE section, area_view *view, area_owner *owner)
{
    if (mapped_count == mapped.size())
        drop_removed();
    area_owner o{};
    std::size_t size = section_size(section);
    void *p = nullptr;
    if (mapped_count == mapped.size()) {
        errno = EMFILE;
    } else if (!owner_of(section, &o) || size == 0) {
        errno = EACCES;
    } else if ((p = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0)) == nullptr) {
        set_errno_from_host();
    }
    if (p == nullptr) {
        CloseHandle(section);
        return refusal();
    }
    mapping m{key, section, false, area_view{static_cast<unsigned char *>(p), size}, o};
    mapped[mapped_count++] = m;
    give(m, view, owner);
    return area_reason::usable;
}

std::size_t entry_at(const unsigned char *base)
{
    std::size_t i = 0;
    while (i < mapped_count && mapped[i].view.base != base)
        i++;
    return i;
}

}  // namespace

/* see area.h */
static area_reason attach(uint32_t key, int again, area_view *view, area_owner *owner)
{
    *view = area_view{nullptr, 0};
    if (owner != nullptr)
        *owner = area_owner{area_unknown, area_unknown, area_unknown, area_unknown};
    if (key == 0)
        return area_reason::missing;
    std::size_t i = 0;
    while (i < mapped_count && (mapped[i].key != key || mapped[i].removed))
        i++;
    if (i < mapped_count && !again) {
        give(mapped[i], view, owner);
        return area_reason::usable;
    }
    // Afresh: an area removed since shows bytes nobody else sees any more;
    // one made anew under the key is another section.
    if (i < mapped_count)
        forget(i);
    HANDLE section = OpenFileMappingW(SECTION_RIGHTS, FALSE, names_of(key).section);
    if (section == nullptr) {
        set_errno_from_host();
        return refusal();
    }
    return map_new(key, section, view, owner);
}

// A fresh key from 1 to 2^31 - 1, from the host's random source.
static bool random_key(uint32_t *key)
{
    uint32_t r = 0;
    do {
        if (!RtlGenRandom(&r, sizeof r))
            return false;
        r &= 0x7fffffffu;
    } while (r == 0);
    *key = r;
    return true;
}

// Closes whichever of k's handles are open, and forgets them.
static void close_objects(keeper_objects *k)
{
    for (HANDLE *h : {&k->section, &k->end, &k->held}) {
        if (*h != nullptr)
            CloseHandle(*h);
        *h = nullptr;
    }
}

// What making one named object came to, from the host's last error: made
// fresh, key_taken (the name is in use, by an object this account may open
// or by one it may not even open), or not_made.
static area_made made_fresh(HANDLE h)
{
    DWORD error = GetLastError();
    if (h == nullptr)
        return error == ERROR_ACCESS_DENIED ? area_made::key_taken : area_made::not_made;
    return error == ERROR_ALREADY_EXISTS ? area_made::key_taken : area_made::made;
}

// Makes the section, the end event and the keeper's mutex under key, each
// this account's alone, or says why not: made (the handles in *k),
// key_taken, or not_made.
static area_made make_objects(uint32_t key, std::size_t size, keeper_objects *k)
{
    *k = keeper_objects{nullptr, nullptr, nullptr};
    SECURITY_DESCRIPTOR sd[3];
    PACL acl[3] = {nullptr, nullptr, nullptr};
    const DWORD rights[3] = {SECTION_RIGHTS, EVENT_RIGHTS, HELD_RIGHTS};
    bool described = true;
    for (int i = 0; i < 3 && described; i++)
        described = own_descriptor(rights[i], &sd[i], &acl[i]);
    area_made result = area_made::not_made;
    if (described) {
        area_names n = names_of(key);
        SECURITY_ATTRIBUTES sa[3] = {
            {sizeof sa[0], &sd[0], FALSE}, {sizeof sa[1], &sd[1], FALSE}, {sizeof sa[2], &sd[2], FALSE}};
        k->section =
            CreateFileMappingW(INVALID_HANDLE_VALUE, &sa[0], PAGE_READWRITE, 0, static_cast<DWORD>(size), n.section);
        result = made_fresh(k->section);
        if (result == area_made::made)
            result = made_fresh(k->end = CreateEventW(&sa[1], TRUE, FALSE, n.end));
        if (result == area_made::made)
            result = made_fresh(k->held = CreateMutexW(&sa[2], FALSE, n.keeper));
        DWORD error = result == area_made::key_taken ? ERROR_ALREADY_EXISTS : GetLastError();
        if (result != area_made::made)
            close_objects(k);
        SetLastError(error);
    }
    for (PACL a : acl)
        LocalFree(a);
    return result;
}

/* see area.h */
static area_made create(uint32_t *key, std::size_t size, area_view *view)
{
    if (size == 0 || size > 0xffffffffu) {
        errno = EINVAL;
        return area_made::not_made;
    }
    keeper_objects k{};
    area_made made = area_made::not_made;
    bool fresh = *key == 0;
    for (int tries = 0; tries < 100; tries++) {
        if (fresh && !random_key(key)) {
            set_errno_from_host();
            return area_made::not_made;
        }
        made = make_objects(*key, size, &k);
        if (made != area_made::key_taken || !fresh)
            break;
    }
    if (made != area_made::made) {
        set_errno_from_host();
        return made;
    }
    if (!start_keeper(k)) {
        set_errno_from_host();
        close_objects(&k);
        return area_made::not_made;
    }
    // The keeper holds all three now; this process keeps its section
    // handle with the mapping (map_new closes it on a refusal), and lets
    // go of the others.
    area_reason attached = map_new(*key, k.section, view, nullptr);
    int e = errno;
    if (attached != area_reason::usable)
        SetEvent(k.end);
    k.section = nullptr;
    close_objects(&k);
    errno = e;
    return attached == area_reason::usable ? area_made::made : area_made::not_attached;
}

// The end event and the keeper's mutex under key, each only if it is this
// account's alone (null otherwise), beside the section handle given.
static keeper_objects keeper_of(uint32_t key, HANDLE section)
{
    area_names n = names_of(key);
    return keeper_objects{section, own_or_none(OpenEventW(EVENT_RIGHTS, FALSE, n.end)),
                          own_or_none(OpenMutexW(HELD_RIGHTS, FALSE, n.keeper))};
}

/* see area.h */
static int remove(const unsigned char *base)
{
    std::size_t i = entry_at(base);
    if (i == mapped_count) {
        errno = EINVAL;
        return 0;
    }
    // The keeper lets go of the section once its end event is set; the name
    // then lives only as long as the programs that have the section open,
    // as a removed segment does on POSIX. An event or a mutex of the names
    // that is not this account's is none of the keeper's: never set, never
    // waited for.
    // A keeper that ended already is not waited for.
    keeper_objects k = keeper_of(mapped[i].key, mapped[i].section);
    bool kept = k.held != nullptr && state_of_mutex(k.held) == mutex_state::held;
    if (kept && k.end != nullptr)
        SetEvent(k.end);
    bool let_go = !kept || keeper_gone(k);
    if (!let_go) {
        // Kept as it was, by the keeper that would not let go.
        if (k.end != nullptr)
            ResetEvent(k.end);
        errno = EBUSY;
    }
    k.section = nullptr;
    close_objects(&k);
    mapped[i].removed = let_go;
    return let_go ? 1 : 0;
}

/* see area.h */
static void detach(uint32_t key)
{
    // The keeper holds the section open: it outlives this process's handle.
    for (std::size_t i = 0; i < mapped_count;) {
        if (mapped[i].key == key)
            forget(i);
        else
            i++;
    }
}

// Whether the keeper of the area under key holds its mutex now.
static bool keeper_holds(uint32_t key)
{
    HANDLE held = own_or_none(OpenMutexW(HELD_RIGHTS, FALSE, names_of(key).keeper));
    bool holds = held != nullptr && state_of_mutex(held) == mutex_state::held;
    if (held != nullptr)
        CloseHandle(held);
    return holds;
}

/* see area.h */
static int alone(const unsigned char *base)
{
    std::size_t i = entry_at(base);
    if (i == mapped_count)
        return 0;
    // Counted before the keeper is asked for: a keeper lets go of its mutex
    // before its section, so one that holds the mutex now held the section
    // when it was counted. A mutex that is not this account's, or is free,
    // or abandoned, is no keeper: its handle, if any, counts as a user's.
    long handles = handle_count(mapped[i].section);
    if (handles < 1)
        return 0;
    long keepers = keeper_holds(mapped[i].key) ? 1 : 0;
    return handles - keepers == 1 ? 1 : 0;
}

/* see area.h */
static int16_t load16(const unsigned char *word)
{
    // An aligned 16-bit load is indivisible; the host is little-endian, as
    // the word is.
    const auto *w = reinterpret_cast<const int16_t *>(word);
    return __atomic_load_n(w, __ATOMIC_SEQ_CST);
}

/* see area.h */
static void store16(unsigned char *word, int16_t value)
{
    // The host's headers here have the interlocked 16-bit compare-and-swap
    // but no exchange: the swap from the value last seen stores it, in one
    // indivisible step, once nobody changed the word in between.
    auto *w = reinterpret_cast<volatile SHORT *>(word);
    SHORT seen = *w;
    for (SHORT was; (was = InterlockedCompareExchange16(w, value, seen)) != seen;)
        seen = was;
}

/* see area.h */
static int cas16(unsigned char *word, int16_t expected, int16_t desired)
{
    auto *w = reinterpret_cast<volatile SHORT *>(word);
    return InterlockedCompareExchange16(w, desired, expected) == expected ? 1 : 0;
}

/* see area.h */
// The keeper holds the section until tktmgr destroy sets its end event;
// there is no host tool that removes it by name.
const area_backend area_host{"section", "set KERBEROS_TICKETS=%lu, then run tktmgr destroy",
                             attach,    create,
                             remove,    detach,
                             alone,     load16,
                             store16,   cas16};

}  // namespace k4

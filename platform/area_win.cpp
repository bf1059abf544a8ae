// The ticket area's backend on Windows: a section (a file mapping backed by
// the paging file) in the session's local namespace, named from its key
// ("Local\k4-tickets-KEY"), made, opened and mapped once, removed, and the
// indivisible steps on the header's words. Owns the table of mapped areas.
//
// What POSIX gives and Windows does not:
// - A named section lives only while a handle to it is open. The area must
//   outlive the program that made it, so create starts its keeper
//   (k4-area-keeper.exe, beside the program), which holds the section open
//   until remove signals its end event ("Local\k4-tickets-KEY-end").
// - Who may use it is a security descriptor, not a mode: both objects are
//   made owned by this account with a DACL that grants this account alone.
//   On open the descriptor is read back and turned into the owner and mode
//   that the store checks (kerberos/tkt_owner.cpp).
// - No attachment count: "alone" is the section's handle count, less the
//   keeper's handle, being this process's own one handle (every process
//   keeps its handle open for as long as the area is mapped).
// It knows nothing of the area's layout beyond its header words.
#include "platform/area.h"

#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>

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

// The section's and its end event's names for a key.
struct area_names {
    wchar_t section[64];
    wchar_t end[64];
};

area_names names_of(uint32_t key)
{
    area_names n;
    std::swprintf(n.section, 64, L"Local\\k4-tickets-%lu", static_cast<unsigned long>(key));
    std::swprintf(n.end, 64, L"Local\\k4-tickets-%lu-end", static_cast<unsigned long>(key));
    return n;
}

// errno for the host's last error.
void set_errno_from_host()
{
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
        errno = ENOMEM;
        break;
    case ERROR_INVALID_PARAMETER:
        errno = EINVAL;
        break;
    default:
        errno = EIO;
        break;
    }
}

// ------------------------------------------------------------- accounts

// This process's account, as a SID in static storage; null when the host
// does not say.
PSID my_sid()
{
    static union {
        TOKEN_USER user;
        unsigned char bytes[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    } token{};
    static const bool known = [] {
        HANDLE t = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t))
            return false;
        DWORD n = 0;
        BOOL ok = GetTokenInformation(t, TokenUser, &token, sizeof token, &n);
        CloseHandle(t);
        return ok != FALSE;
    }();
    return known ? token.user.User.Sid : nullptr;
}

// The last sub-authority of a SID (the account's relative id), the number
// the store's owner record shows.
uint32_t rid_of(PSID sid)
{
    if (sid == nullptr || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0)
        return 0xffffffffu;
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
}

// Rights on the section for its account: map it for reading and writing,
// query its size, read its descriptor back.
constexpr DWORD SECTION_RIGHTS = SECTION_MAP_READ | SECTION_MAP_WRITE | SECTION_QUERY | READ_CONTROL;
constexpr DWORD EVENT_RIGHTS = EVENT_MODIFY_STATE | SYNCHRONIZE | READ_CONTROL;

// A descriptor owned by this account whose DACL grants `rights` to it alone
// (nothing inherited, nothing for anyone else). The ACL is freed by the
// caller with LocalFree.
bool own_descriptor(DWORD rights, SECURITY_DESCRIPTOR *sd, PACL *acl)
{
    PSID me = my_sid();
    if (me == nullptr)
        return false;
    EXPLICIT_ACCESSW grant{};
    grant.grfAccessPermissions = rights;
    grant.grfAccessMode = SET_ACCESS;
    grant.grfInheritance = NO_INHERITANCE;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_USER;
    grant.Trustee.ptstrName = static_cast<LPWSTR>(me);
    *acl = nullptr;
    if (SetEntriesInAclW(1, &grant, nullptr, acl) != ERROR_SUCCESS)
        return false;
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorOwner(sd, me, FALSE) ||
        !SetSecurityDescriptorDacl(sd, TRUE, *acl, FALSE) ||
        !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        LocalFree(*acl);
        *acl = nullptr;
        return false;
    }
    return true;
}

// The owner and mode that the descriptor of object h amounts to: uid the
// owner's relative id (all ones for another account that happens to share
// it), user this account's; mode 0600 when the DACL grants this account
// and nobody else, with group and others bits (066) for anything it grants
// anyone else, a null DACL (everyone) included. False when it cannot be read.
bool owner_of(HANDLE h, area_owner *o)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    PSID me = my_sid();
    o->user = rid_of(me);
    bool mine = owner != nullptr && me != nullptr && EqualSid(owner, me);
    o->uid = mine ? o->user : rid_of(owner);
    if (!mine && o->uid == o->user)
        o->uid = ~o->user;
    // No record keeps who made a section: its owner can be given away only
    // to an account the giver could act as, and any right the maker kept
    // would be an entry of the DACL, which the mode shows.
    o->creator = o->uid;
    uint32_t mode = 0;
    if (dacl == nullptr) {
        mode = 0666;
    } else {
        for (DWORD i = 0; i < dacl->AceCount; i++) {
            ACE_HEADER *ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace)))
                continue;
            if (ace->AceType == ACCESS_DENIED_ACE_TYPE)
                continue;  // takes away, never grants
            if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                mode |= 066;  // a kind of grant this check does not read: refused
                continue;
            }
            auto *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
            if (me != nullptr && EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), me))
                mode |= 0600;
            else if (allowed->Mask != 0)
                mode |= 066;
        }
    }
    o->mode = mode;
    LocalFree(sd);
    return true;
}

// ------------------------------------------------------------ the host's
// own size and handle counts, from ntdll (no import library names them).

struct section_basic {
    void *base;
    ULONG attributes;
    LARGE_INTEGER size;
};
struct object_basic {
    ULONG attributes;
    ACCESS_MASK granted;
    ULONG handles;
    ULONG pointers;
    ULONG reserved[10];
};
using query_section_fn = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);
using query_object_fn = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);

template <typename Fn>
Fn from_ntdll(const char *name)
{
    HMODULE nt = GetModuleHandleW(L"ntdll.dll");
    return nt == nullptr ? nullptr : reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(nt, name)));
}

// The section's size in bytes as it was made; 0 when the host does not say.
std::size_t section_size(HANDLE section)
{
    static const auto query = from_ntdll<query_section_fn>("NtQuerySection");
    section_basic info{};
    if (query == nullptr || query(section, 0, &info, sizeof info, nullptr) != 0 || info.size.QuadPart < 0)
        return 0;
    return static_cast<std::size_t>(info.size.QuadPart);
}

// The number of open handles to an object; -1 when the host does not say.
long handle_count(HANDLE h)
{
    static const auto query = from_ntdll<query_object_fn>("NtQueryObject");
    object_basic info{};
    if (query == nullptr || query(h, 0, &info, sizeof info, nullptr) != 0)
        return -1;
    return static_cast<long>(info.handles);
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

// The path of the keeper: k4-area-keeper.exe beside this program.
static bool keeper_path(wchar_t *path, std::size_t cap)
{
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(cap));
    if (n == 0 || n >= cap)
        return false;
    wchar_t *slash = std::wcsrchr(path, L'\\');
    std::size_t dir = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const wchar_t name[] = L"k4-area-keeper.exe";
    if (dir + sizeof name / sizeof name[0] > cap)
        return false;
    std::wmemcpy(path + dir, name, sizeof name / sizeof name[0]);
    return true;
}

// Starts the keeper of the area under key and waits until it holds the
// section (its handle shows in the count) — at most 10 seconds.
static bool start_keeper(uint32_t key, HANDLE section)
{
    wchar_t path[MAX_PATH + 32];
    if (!keeper_path(path, sizeof path / sizeof path[0]))
        return false;
    wchar_t command[MAX_PATH + 64];
    std::swprintf(command, sizeof command / sizeof command[0], L"\"%ls\" %lu", path, static_cast<unsigned long>(key));
    // No standard streams and no inherited handle: it must keep no pipe of
    // the program that made the area open after that program has ended.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path, command, nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    bool holding = false;
    for (int waited = 0; waited < 10000 && !holding; waited += 5) {
        holding = handle_count(section) >= 2;
        if (!holding && WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0)
            break;  // it ended without holding the area
    }
    CloseHandle(pi.hProcess);
    if (!holding)
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return holding;
}

// Makes the section and the end event under key, or says why not: made
// (handles in *section and *end), key_taken, or not_made.
static area_made make_objects(uint32_t key, std::size_t size, HANDLE *section, HANDLE *end)
{
    SECURITY_DESCRIPTOR section_sd, end_sd;
    PACL section_acl = nullptr, end_acl = nullptr;
    if (!own_descriptor(SECTION_RIGHTS, &section_sd, &section_acl))
        return area_made::not_made;
    area_made result = area_made::not_made;
    if (own_descriptor(EVENT_RIGHTS, &end_sd, &end_acl)) {
        area_names n = names_of(key);
        SECURITY_ATTRIBUTES sa{sizeof sa, &section_sd, FALSE};
        *section =
            CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, static_cast<DWORD>(size), n.section);
        bool taken = *section != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
        if (*section != nullptr && !taken) {
            SECURITY_ATTRIBUTES ea{sizeof ea, &end_sd, FALSE};
            *end = CreateEventW(&ea, TRUE, FALSE, n.end);
            taken = *end != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
            if (*end != nullptr && !taken)
                result = area_made::made;
            else if (*end != nullptr)
                CloseHandle(*end);
        }
        if (result != area_made::made && *section != nullptr)
            CloseHandle(*section);
        if (taken) {
            result = area_made::key_taken;
            SetLastError(ERROR_ALREADY_EXISTS);
        }
        LocalFree(end_acl);
    }
    LocalFree(section_acl);
    return result;
}

/* see area.h */
static area_made create(uint32_t *key, std::size_t size, area_view *view)
{
    if (size == 0 || size > 0xffffffffu) {
        errno = EINVAL;
        return area_made::not_made;
    }
    HANDLE section = nullptr, end = nullptr;
    area_made made = area_made::not_made;
    bool fresh = *key == 0;
    for (int tries = 0; tries < 100; tries++) {
        if (fresh && !random_key(key)) {
            set_errno_from_host();
            return area_made::not_made;
        }
        made = make_objects(*key, size, &section, &end);
        if (made != area_made::key_taken || !fresh)
            break;
    }
    if (made != area_made::made) {
        set_errno_from_host();
        return made;
    }
    if (!start_keeper(*key, section)) {
        set_errno_from_host();
        CloseHandle(end);
        CloseHandle(section);
        return area_made::not_made;
    }
    // The keeper holds both objects now; this process keeps its section
    // handle with the mapping, and lets go of the event.
    CloseHandle(end);
    if (map_new(*key, section, view, nullptr) != area_reason::usable) {
        int e = errno;
        HANDLE ending = OpenEventW(EVENT_MODIFY_STATE, FALSE, names_of(*key).end);
        if (ending != nullptr) {
            SetEvent(ending);
            CloseHandle(ending);
        }
        errno = e;
        return area_made::not_attached;
    }
    return area_made::made;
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
    // goes with the last handle.
    HANDLE end = OpenEventW(EVENT_MODIFY_STATE, FALSE, names_of(mapped[i].key).end);
    if (end == nullptr) {
        set_errno_from_host();
        return 0;
    }
    BOOL set = SetEvent(end);
    if (!set)
        set_errno_from_host();
    CloseHandle(end);
    if (!set)
        return 0;
    mapped[i].removed = true;
    return 1;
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

/* see area.h */
static int alone(const unsigned char *base)
{
    std::size_t i = entry_at(base);
    if (i == mapped_count)
        return 0;
    long handles = handle_count(mapped[i].section);
    if (handles < 1)
        return 0;
    // The keeper, while it lives, holds the end event (and this probe a
    // second handle to it); without an event there is no keeper.
    long keepers = 0;
    if (HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, names_of(mapped[i].key).end); end != nullptr) {
        long event_handles = handle_count(end);
        CloseHandle(end);
        if (event_handles < 0)
            return 0;
        keepers = event_handles > 1 ? 1 : 0;
    }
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
const area_backend area_host{"section", attach, create, remove, detach, alone, load16, store16, cas16};

}  // namespace k4

// The kernel objects of kernel_objects.h: descriptors through the security
// calls of advapi32, the counts through ntdll's query calls (no import
// library names them, so they are looked up at their first use).
#include "platform/kernel_objects.h"

#include <aclapi.h>

#include <cerrno>
#include <cstdint>

namespace k4 {

namespace {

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

// The mode bits that a DACL grants: 0600 for this account, 066 for
// anything granted to anyone else; a null DACL lets everyone in.
uint32_t mode_of(PACL dacl, PSID me)
{
    if (dacl == nullptr)
        return 0666;
    uint32_t mode = 0;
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
    return mode;
}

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
struct mutant_basic {
    LONG count;  // 1 free, 0 or less held
    BOOLEAN owned_by_caller;
    BOOLEAN abandoned;
};
using query_fn = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);

query_fn from_ntdll(const char *name)
{
    HMODULE nt = GetModuleHandleW(L"ntdll.dll");
    return nt == nullptr ? nullptr : reinterpret_cast<query_fn>(reinterpret_cast<void *>(GetProcAddress(nt, name)));
}

}  // namespace

/* see kernel_objects.h */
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

/* see kernel_objects.h */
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

/* see kernel_objects.h */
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
    o->mode = mode_of(dacl, me);
    LocalFree(sd);
    return true;
}

/* see kernel_objects.h */
bool is_own(HANDLE h)
{
    area_owner o{};
    return h != nullptr && owner_of(h, &o) && o.uid == o.user && o.mode == 0600;
}

/* see kernel_objects.h */
long handle_count(HANDLE h)
{
    static const auto query = from_ntdll("NtQueryObject");
    object_basic info{};
    if (query == nullptr || query(h, 0, &info, sizeof info, nullptr) != 0)
        return -1;
    return static_cast<long>(info.handles);
}

/* see kernel_objects.h */
std::size_t section_size(HANDLE section)
{
    static const auto query = from_ntdll("NtQuerySection");
    section_basic info{};
    if (query == nullptr || query(section, 0, &info, sizeof info, nullptr) != 0 || info.size.QuadPart < 0)
        return 0;
    return static_cast<std::size_t>(info.size.QuadPart);
}

/* see kernel_objects.h */
mutex_state state_of_mutex(HANDLE mutex)
{
    static const auto query = from_ntdll("NtQueryMutant");
    mutant_basic info{};
    if (query == nullptr || query(mutex, 0, &info, sizeof info, nullptr) != 0)
        return mutex_state::unknown;
    if (info.abandoned)
        return mutex_state::abandoned;
    return info.count <= 0 ? mutex_state::held : mutex_state::free;
}

}  // namespace k4

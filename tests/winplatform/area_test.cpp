// The ticket area on Windows: the section, end event and keeper's mutex
// that the backend makes, read back through the host's own calls (their
// descriptor grants the creating account alone, wine enforcing little of
// it), the keeper that holds them between programs (this program's own
// image), tktmgr.exe's areas, the refusal of a section anyone may use, what
// "alone" means for a stale lock, and objects of the keeper's names that
// another account made, which count for nothing. Wine runs every program
// as one account: another account is played by objects made with another
// owner or another DACL.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Before the host's headers, whose s_addr macro would rename a member.
#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "platform/area.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace {

std::wstring section_name(uint32_t key) { return L"Local\\k4-tickets-" + std::to_wstring(key); }
std::wstring end_name(uint32_t key) { return section_name(key) + L"-end"; }
std::wstring keeper_name(uint32_t key) { return section_name(key) + L"-keeper"; }

// This process's account.
std::string my_sid_text()
{
    HANDLE t = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t));
    // GetTokenInformation writes the SID behind the TOKEN_USER and points User.Sid at it, so the
    // buffer must be larger than the struct and must outlive the use of sid.
    union {
        TOKEN_USER user;
        unsigned char bytes[256];
    } token{};
    DWORD n = 0;
    EXPECT_TRUE(GetTokenInformation(t, TokenUser, &token, sizeof token, &n));
    CloseHandle(t);
    char text[128];
    // The SID as S-R-I-S-S...: enough to compare two of them.
    PSID sid = token.user.User.Sid;
    std::string out = "S";
    for (DWORD i = 0; i < *GetSidSubAuthorityCount(sid); i++) {
        std::snprintf(text, sizeof text, "-%lu", static_cast<unsigned long>(*GetSidSubAuthority(sid, i)));
        out += text;
    }
    return out;
}

// Joins the sub-authorities alone, in the same form as my_sid_text: S-1-5-21-7-8-9-1001 becomes
// "S-21-7-8-9-1001". The two functions must keep one format, since their results are compared as
// strings.
std::string sid_text(PSID sid)
{
    std::string out = "S";
    char text[32];
    for (DWORD i = 0; i < *GetSidSubAuthorityCount(sid); i++) {
        std::snprintf(text, sizeof text, "-%lu", static_cast<unsigned long>(*GetSidSubAuthority(sid, i)));
        out += text;
    }
    return out;
}

// What an object's descriptor says, read back.
struct descriptor {
    // Stays false when the descriptor could not be read; the other fields then hold only their
    // defaults.
    bool read = false;
    std::string owner;
    bool dacl_present = false;
    bool dacl_protected = false;
    std::vector<std::string> allowed;  // "SID mask" of each ACE, denials as "deny SID"
};

descriptor read_descriptor(HANDLE h)
{
    descriptor d;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // owner and dacl point into the block returned in sd, so everything needed is copied into
    // strings before LocalFree.
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return d;
    d.read = true;
    d.owner = owner != nullptr ? sid_text(owner) : "";
    d.dacl_present = dacl != nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    d.dacl_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; i++) {
        ACE_HEADER *ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void **>(&ace));
        // Allow and deny entries share this layout, with the mask and then the SID after the
        // header.
        auto *a = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        char mask[16];
        std::snprintf(mask, sizeof mask, " %lx", static_cast<unsigned long>(a->Mask));
        // An entry that is not a plain allow gets its type number in front, as in "type 1 S-...",
        // so it can never equal the entry expected for the creator.
        std::string kind = ace->AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "type " + std::to_string(ace->AceType) + " ";
        d.allowed.push_back(kind + sid_text(reinterpret_cast<PSID>(&a->SidStart)) + mask);
    }
    LocalFree(sd);
    return d;
}

// The ASSERT inside leaves only this helper, so the calling test goes on after a descriptor that
// could not be read.
void expect_creator_alone(HANDLE h, DWORD rights, const char *what)
{
    descriptor d = read_descriptor(h);
    ASSERT_TRUE(d.read) << what;
    EXPECT_EQ(d.owner, my_sid_text()) << what;
    EXPECT_TRUE(d.dacl_present) << what << ": a null DACL lets everyone in";
    EXPECT_TRUE(d.dacl_protected) << what << ": nothing may be inherited into it";
    char mask[16];
    std::snprintf(mask, sizeof mask, " %lx", static_cast<unsigned long>(rights));
    // Comparing whole vectors demands exactly one entry with exactly this mask: a second entry, or
    // one right more or less, fails.
    EXPECT_EQ(d.allowed, std::vector<std::string>{my_sid_text() + mask}) << what;
}

constexpr DWORD section_rights = SECTION_MAP_READ | SECTION_MAP_WRITE | SECTION_QUERY | READ_CONTROL;
constexpr DWORD event_rights = EVENT_MODIFY_STATE | SYNCHRONIZE | READ_CONTROL;
constexpr DWORD mutex_rights = SYNCHRONIZE | MUTANT_QUERY_STATE | READ_CONTROL;

// Waits (up to 5 s) until nothing but this process's own handles, if any,
// keep the section under key: its keeper has ended.
bool keeper_gone(uint32_t key)
{
    for (int waited = 0; waited < 5000; waited += 10) {
        // A named event exists as long as some handle to it is open. The probe therefore closes
        // its own handle before sleeping, or it would keep alive the very event it waits to see
        // vanish.
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, end_name(key).c_str());
        if (e == nullptr)
            return true;
        CloseHandle(e);
        Sleep(10);
    }
    return false;
}

TEST(WindowsArea, DescriptorsGrantTheCreatorAlone)
{
    uint32_t key = 0;
    k4::area_view view{};
    ASSERT_EQ(k4::area_host.create(&key, 4096, &view), k4::area_made::made);
    ASSERT_NE(key, 0u);
    EXPECT_EQ(view.size, 4096u);

    HANDLE section = OpenFileMappingW(READ_CONTROL, FALSE, section_name(key).c_str());
    ASSERT_NE(section, nullptr);
    expect_creator_alone(section, section_rights, "the section");
    CloseHandle(section);
    HANDLE end = OpenEventW(READ_CONTROL, FALSE, end_name(key).c_str());
    ASSERT_NE(end, nullptr);
    expect_creator_alone(end, event_rights, "the end event");
    CloseHandle(end);
    HANDLE held = OpenMutexW(READ_CONTROL, FALSE, keeper_name(key).c_str());
    ASSERT_NE(held, nullptr);
    expect_creator_alone(held, mutex_rights, "the keeper's mutex");
    CloseHandle(held);

    // The store's own reading of it: this account's, mode 0600.
    k4::area_view again{};
    k4::area_owner owner{};
    ASSERT_EQ(k4::area_host.attach(key, 1, &again, &owner), k4::area_reason::usable);
    EXPECT_EQ(owner.uid, owner.user);
    EXPECT_EQ(owner.creator, owner.user);
    EXPECT_EQ(owner.mode, 0600u);

    ASSERT_EQ(k4::area_host.remove(again.base), 1);
    EXPECT_TRUE(keeper_gone(key));
}

TEST(WindowsArea, KeeperHoldsTheAreaUntilRemoved)
{
    uint32_t key = 0;
    k4::area_view view{};
    ASSERT_EQ(k4::area_host.create(&key, 512, &view), k4::area_made::made);
    view.base[100] = 42;
    // Another program's view of it, with this one's handle gone: the keeper's.
    HANDLE other = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
    ASSERT_NE(other, nullptr);
    auto *bytes = static_cast<unsigned char *>(MapViewOfFile(other, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[100], 42);
    UnmapViewOfFile(bytes);
    CloseHandle(other);

    // A copy is passed because create takes the key by pointer; the original is still needed for
    // the name at the end.
    uint32_t same = key;
    k4::area_view none{};
    EXPECT_EQ(k4::area_host.create(&same, 512, &none), k4::area_made::key_taken) << "an existing area is never reused";

    ASSERT_EQ(k4::area_host.remove(view.base), 1);
    EXPECT_TRUE(keeper_gone(key));
}

// Anyone may use a section with a null DACL: the store refuses it unread.
TEST(WindowsArea, SectionOthersMayUseIsRefused)
{
    // Lies between 2147482633 and 2147483632, and differs between processes whose ids differ
    // modulo 1000.
    uint32_t key = 0x7ffffff0u - static_cast<uint32_t>(GetCurrentProcessId() % 1000);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    // TRUE with a null pointer means a DACL that is present but null, which grants everyone
    // access. Passing no descriptor at all would give the default one instead.
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE open_to_all =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 4096, section_name(key).c_str());
    ASSERT_NE(open_to_all, nullptr);
    auto *bytes = static_cast<unsigned char *>(MapViewOfFile(open_to_all, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    bytes[0] = 0x00, bytes[1] = 0x10, bytes[4] = 20;  // buf_size 4096, eof_ptr 20

    k4::area_view view{};
    k4::area_owner owner{};
    // attach itself still reports the area as usable; what gives it away is the mode, and the
    // refusal comes from tf_init below.
    ASSERT_EQ(k4::area_host.attach(key, 1, &view, &owner), k4::area_reason::usable);
    // 066 masks read and write for group and others: 0600 gives 0 here, 0666 gives 066.
    EXPECT_NE(owner.mode & 066u, 0u);
    std::string value = std::to_string(key);
    // The process environment and the C library's copy are both set, so the key is found whichever
    // of them is read.
    SetEnvironmentVariableA("KERBEROS_TICKETS", value.c_str());
    _putenv_s("KERBEROS_TICKETS", value.c_str());
    EXPECT_EQ(k4::tf_init("", 0), k4::TKT_FIL_ACC);
    EXPECT_EQ(bytes[6], 0) << "the lock word was not touched";
    _putenv_s("KERBEROS_TICKETS", "");
    UnmapViewOfFile(bytes);
    CloseHandle(open_to_all);
}

// A stale lock may be taken over only when no other process has the area:
// the keeper's handle does not count, another holder's does.
TEST(WindowsArea, AloneCountsOtherHoldersButNotTheKeeper)
{
    uint32_t key = 0;
    k4::area_view view{};
    ASSERT_EQ(k4::area_host.create(&key, 4096, &view), k4::area_made::made);
    EXPECT_EQ(k4::area_host.alone(view.base), 1);
    // A read-only handle opened by this same process is already enough to turn the answer to 0.
    HANDLE holder = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(k4::area_host.alone(view.base), 0);
    CloseHandle(holder);
    EXPECT_EQ(k4::area_host.alone(view.base), 1);
    ASSERT_EQ(k4::area_host.remove(view.base), 1);
    EXPECT_TRUE(keeper_gone(key));
}

// ------------------------------------------------------------ the keeper

// A process that `parent` started, as the host lists it.
struct child {
    DWORD pid;
    std::wstring image;  // its program file's name, without the folder
};

std::vector<child> children_of(DWORD parent)
{
    std::vector<child> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
        if (e.th32ParentProcessID == parent && e.th32ProcessID != GetCurrentProcessId())
            out.push_back(child{e.th32ProcessID, e.szExeFile});
    }
    CloseHandle(snap);
    return out;
}

std::wstring own_image()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(p.find_last_of(L"\\/") + 1);
}

std::string narrow(const std::wstring &w) { return std::string(w.begin(), w.end()); }

enum class ending { told, killed };

// Ends the one keeper this process started: told to through its end event,
// as remove would, or killed, as a crash would. True once it has ended.
bool end_keeper(uint32_t key, ending how)
{
    std::vector<child> keepers = children_of(GetCurrentProcessId());
    if (keepers.size() != 1)
        return false;
    HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, keepers[0].pid);
    if (p == nullptr)
        return false;
    if (how == ending::killed) {
        TerminateProcess(p, 9);
    } else if (HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, end_name(key).c_str()); e != nullptr) {
        SetEvent(e);
        CloseHandle(e);
    }
    bool ended = WaitForSingleObject(p, 5000) == WAIT_OBJECT_0;
    CloseHandle(p);
    return ended;
}

// This account's SID as SDDL writes it.
std::wstring my_sid_sddl()
{
    HANDLE t = nullptr;
    union {
        TOKEN_USER user;
        unsigned char bytes[256];
    } token{};
    DWORD n = 0;
    wchar_t *text = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t))
        return L"";
    bool known = GetTokenInformation(t, TokenUser, &token, sizeof token, &n) &&
                 ConvertSidToStringSidW(token.user.User.Sid, &text);
    CloseHandle(t);
    std::wstring out = known ? text : L"";
    LocalFree(text);
    return out;
}

// An end event and a held mutex under the keeper's names for key, made
// under the descriptor `sddl` ("ME" standing for this account's SID), as
// another account of the session could once the names are free.
struct planted {
    HANDLE end = nullptr;
    HANDLE held = nullptr;
    ~planted()
    {
        if (held != nullptr)
            ReleaseMutex(held), CloseHandle(held);
        if (end != nullptr)
            CloseHandle(end);
    }
};

void plant(uint32_t key, std::wstring sddl, planted *p)
{
    for (std::size_t at; (at = sddl.find(L"ME")) != std::wstring::npos;)
        sddl.replace(at, 2, my_sid_sddl());
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        << narrow(sddl);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    p->end = CreateEventW(&sa, TRUE, FALSE, end_name(key).c_str());
    p->held = CreateMutexW(&sa, TRUE, keeper_name(key).c_str());
    LocalFree(sd);
    ASSERT_NE(p->end, nullptr);
    ASSERT_NE(p->held, nullptr);
}

// The keeper is a second process of this very program, and remove returns
// only once it has let go: the name is gone with this process's handle.
TEST(WindowsKeeper, IsThisProgramAndGoneOnceRemoved)
{
    uint32_t key = 0;
    k4::area_view view{};
    ASSERT_EQ(k4::area_host.create(&key, 4096, &view), k4::area_made::made);
    std::vector<child> keepers = children_of(GetCurrentProcessId());
    ASSERT_EQ(keepers.size(), 1u);
    EXPECT_EQ(narrow(keepers[0].image), narrow(own_image())) << "no other program file is run as the keeper";
    ASSERT_EQ(k4::area_host.remove(view.base), 1);
    k4::area_host.detach(key);
    HANDLE left = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
    EXPECT_EQ(left, nullptr) << "the keeper still held the section when remove returned";
    if (left != nullptr)
        CloseHandle(left);
    EXPECT_TRUE(keeper_gone(key));
}

// Once the keeper has ended, objects of its names count for nothing: the
// ones another account made (under another owner, or a DACL that lets
// others in), and a probe's handles to the keeper's own, left open by a
// program asking at the same time. Another program that has the area open
// is then a user, so a stale lock is not taken over under it.
TEST(WindowsKeeper, ObjectsOfItsNamesAreNoKeeper)
{
    const struct {
        const char *what;
        ending how;
        const wchar_t *sddl;  // planted objects' descriptor; null: a probe's handles
    } cases[] = {
        {"another account's, open to everyone", ending::told, L"O:SYD:P(A;;GA;;;WD)"},
        {"another account's, granting this account alone", ending::killed, L"O:SYD:P(A;;GA;;;ME)"},
        {"another account's, granting this account nothing", ending::told, L"O:SYD:P(A;;GA;;;SY)"},
        {"this account's, open to everyone too", ending::killed, L"D:P(A;;GA;;;ME)(A;;GA;;;WD)"},
        {"this account's, without a DACL", ending::told, L"D:NO_ACCESS_CONTROL"},
        {"a probe's handles, the keeper told to end", ending::told, nullptr},
        {"a probe's handles, the keeper killed", ending::killed, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t key = 0;
        k4::area_view view{};
        ASSERT_EQ(k4::area_host.create(&key, 4096, &view), k4::area_made::made);
        HANDLE probe[2] = {nullptr, nullptr};
        if (c.sddl == nullptr) {
            probe[0] = OpenEventW(SYNCHRONIZE, FALSE, end_name(key).c_str());
            probe[1] = OpenMutexW(SYNCHRONIZE, FALSE, keeper_name(key).c_str());
        }
        ASSERT_TRUE(end_keeper(key, c.how));
        planted p;
        if (c.sddl != nullptr)
            plant(key, c.sddl, &p);
        HANDLE user = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(k4::area_host.alone(view.base), 0) << "another program has the area open";
        CloseHandle(user);
        EXPECT_EQ(k4::area_host.alone(view.base), 1) << "nobody else has it open";
        EXPECT_EQ(k4::area_host.remove(view.base), 1);
        for (HANDLE h : probe) {
            if (h != nullptr)
                CloseHandle(h);
        }
        k4::area_host.detach(key);
    }
}

// remove sets no event that another account made under the end event's
// name, and an area whose keeper was killed is removed all the same.
TEST(WindowsKeeper, RemoveIsNotFooledByAnEventOfItsName)
{
    const struct {
        const char *what;
        const wchar_t *sddl;  // null: nothing planted
    } cases[] = {
        {"another account's event under the name", L"O:SYD:P(A;;GA;;;WD)"},
        {"this account's event, open to everyone too", L"D:P(A;;GA;;;ME)(A;;GA;;;WD)"},
        {"no event at all", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t key = 0;
        k4::area_view view{};
        ASSERT_EQ(k4::area_host.create(&key, 4096, &view), k4::area_made::made);
        ASSERT_TRUE(end_keeper(key, ending::killed));
        planted p;
        if (c.sddl != nullptr)
            plant(key, c.sddl, &p);
        EXPECT_EQ(k4::area_host.remove(view.base), 1) << "no keeper holds it: it goes with this process's handle";
        if (p.end != nullptr) {
            EXPECT_EQ(WaitForSingleObject(p.end, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the event was set";
        }
        k4::area_host.detach(key);
        HANDLE left = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
        EXPECT_EQ(left, nullptr);
        if (left != nullptr)
            CloseHandle(left);
    }
}

TEST(WindowsArea, LockWordStepsAreInterlocked)
{
    // The 16-bit interlocked steps work on an aligned word, which a plain byte array does not
    // promise.
    alignas(2) unsigned char word[2] = {0, 0};
    EXPECT_EQ(k4::area_host.cas16(word, 0, -1), 1);
    EXPECT_EQ(word[0], 0xff);
    EXPECT_EQ(word[1], 0xff);
    // The word is read as signed: 0xffff comes back as -1, not 65535.
    EXPECT_EQ(k4::area_host.load16(word), -1);
    EXPECT_EQ(k4::area_host.cas16(word, 0, 1), 0) << "a changed word is not swapped";
    k4::area_host.store16(word, 0x1234);
    EXPECT_EQ(word[0], 0x34) << "little-endian";
    EXPECT_EQ(word[1], 0x12);
}

// ---------------------------------------------------------- tktmgr.exe

// Runs `tktmgr.exe ARGS` from the build's programs with KERBEROS_TICKETS as
// given; its standard output and error, its exit status in *status, and its
// process id in *pid when given.
std::string run_tktmgr(const std::string &args, const std::string &tickets, DWORD *status, DWORD *pid = nullptr)
{
    SetEnvironmentVariableA("KERBEROS_TICKETS", tickets.empty() ? nullptr : tickets.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi{};
    std::string command = "\"" K4_BIN_DIR "/tktmgr.exe\" " + args;
    EXPECT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        << command;
    CloseHandle(write_end);
    if (pid != nullptr)
        *pid = pi.dwProcessId;
    std::string out;
    char buf[512];
    DWORD got = 0;
    // The keeper that create starts holds no end of the pipe: it ends here.
    while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    CloseHandle(read_end);
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    SetEnvironmentVariableA("KERBEROS_TICKETS", nullptr);
    return out;
}

TEST(WindowsTktmgr, CreatesAnAreaForItsAccountAloneAndDestroysIt)
{
    // Preset to a value the checks reject, so a status that was never filled in cannot pass for
    // success.
    DWORD status = 99;
    std::string out = run_tktmgr("create --size 1024", "", &status);
    ASSERT_EQ(status, 0u) << out;
    std::size_t at = out.find("KERBEROS_TICKETS=");
    ASSERT_NE(at, std::string::npos) << out;
    // 17 is the length of "KERBEROS_TICKETS="; stoul stops at the first character that is not a
    // digit, so the line end does no harm.
    uint32_t key = static_cast<uint32_t>(std::stoul(out.substr(at + 17)));

    HANDLE section = OpenFileMappingW(READ_CONTROL | FILE_MAP_READ, FALSE, section_name(key).c_str());
    ASSERT_NE(section, nullptr) << "the keeper holds it after tktmgr.exe has ended";
    expect_creator_alone(section, section_rights, "tktmgr.exe's section");
    auto *bytes = static_cast<unsigned char *>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    // The low byte comes first: 1024 is stored as 0x00, 0x04, and 4 << 8 gives 1024 again.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 1024) << "buf_size";
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 8) << "eof_ptr: empty";

    std::string list = run_tktmgr("list", std::to_string(key), &status);
    EXPECT_EQ(status, 1u);
    EXPECT_NE(list.find("holds no tickets"), std::string::npos) << list;

    // The view in bytes stays mapped across the destroy, which is what lets the next check see the
    // wiped contents.
    out = run_tktmgr("destroy", std::to_string(key), &status);
    EXPECT_EQ(status, 0u) << out;
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0) << "overwritten with zero bytes";
    // This test's own view and handle must go, and the keeper must have ended, before the last
    // open: either would keep the section reachable by name.
    UnmapViewOfFile(bytes);
    CloseHandle(section);
    EXPECT_TRUE(keeper_gone(key));
    HANDLE gone = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
    EXPECT_EQ(gone, nullptr) << "no handle keeps it once destroyed";
    if (gone != nullptr)
        CloseHandle(gone);
}

// tktmgr.exe keeps its areas with a second tktmgr.exe; destroy says what
// is left when another program still has the section open, and nothing
// when the section is gone.
TEST(WindowsTktmgr, KeepsAreasItselfAndDestroySaysWhatIsLeft)
{
    const std::string left = "the key names its empty section until that program ends";
    for (bool held_open : {true, false}) {
        SCOPED_TRACE(held_open ? "another program has it open" : "nobody else has it open");
        DWORD status = 99, creator = 0;
        std::string out = run_tktmgr("create", "", &status, &creator);
        ASSERT_EQ(status, 0u) << out;
        uint32_t key = static_cast<uint32_t>(std::stoul(out.substr(out.find('=') + 1)));
        std::vector<child> keepers = children_of(creator);
        ASSERT_EQ(keepers.size(), 1u);
        EXPECT_EQ(narrow(keepers[0].image), "tktmgr.exe");

        HANDLE holder = held_open ? OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str()) : nullptr;
        out = run_tktmgr("destroy", std::to_string(key), &status);
        EXPECT_EQ(status, 0u) << out;
        EXPECT_EQ(out.find(left) != std::string::npos, held_open) << out;
        if (holder != nullptr)
            CloseHandle(holder);
        HANDLE gone = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
        EXPECT_EQ(gone, nullptr) << "no handle keeps it once destroyed";
        if (gone != nullptr)
            CloseHandle(gone);
    }
}

TEST(WindowsTktmgr, PrintsWhatEachShellNeeds)
{
    const struct {
        const char *shell;
        const char *before;
        const char *after;
    } cases[] = {{"sh", "KERBEROS_TICKETS=", "; export KERBEROS_TICKETS;"},
                 {"cmd", "set KERBEROS_TICKETS=", ""},
                 {"powershell", "$env:KERBEROS_TICKETS = '", "'"}};
    for (const auto &c : cases) {
        DWORD status = 99;
        std::string out = run_tktmgr(std::string("create --shell ") + c.shell, "", &status);
        ASSERT_EQ(status, 0u) << c.shell << ": " << out;
        std::string before = c.before;
        ASSERT_EQ(out.compare(0, before.size(), before), 0) << c.shell << ": " << out;
        std::size_t digits = before.size();
        while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9')
            digits++;
        EXPECT_EQ(out.substr(digits), std::string(c.after) + "\r\n") << c.shell;
        std::string key = out.substr(before.size(), digits - before.size());
        run_tktmgr("destroy", key, &status);
        EXPECT_EQ(status, 0u) << c.shell;
    }
}

}  // namespace

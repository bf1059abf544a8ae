// The ticket area on Windows: the section and end event that the backend
// makes, read back through the host's own calls (their descriptor grants
// the creating account alone, wine enforcing none of it), the keeper that
// holds them between programs, tktmgr.exe's areas, the refusal of a
// section anyone may use, and what "alone" means for a stale lock.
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

namespace {

std::wstring section_name(uint32_t key) { return L"Local\\k4-tickets-" + std::to_wstring(key); }
std::wstring end_name(uint32_t key) { return section_name(key) + L"-end"; }

// This process's account.
std::string my_sid_text()
{
    HANDLE t = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t));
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
        auto *a = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        char mask[16];
        std::snprintf(mask, sizeof mask, " %lx", static_cast<unsigned long>(a->Mask));
        std::string kind = ace->AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "type " + std::to_string(ace->AceType) + " ";
        d.allowed.push_back(kind + sid_text(reinterpret_cast<PSID>(&a->SidStart)) + mask);
    }
    LocalFree(sd);
    return d;
}

void expect_creator_alone(HANDLE h, DWORD rights, const char *what)
{
    descriptor d = read_descriptor(h);
    ASSERT_TRUE(d.read) << what;
    EXPECT_EQ(d.owner, my_sid_text()) << what;
    EXPECT_TRUE(d.dacl_present) << what << ": a null DACL lets everyone in";
    EXPECT_TRUE(d.dacl_protected) << what << ": nothing may be inherited into it";
    char mask[16];
    std::snprintf(mask, sizeof mask, " %lx", static_cast<unsigned long>(rights));
    EXPECT_EQ(d.allowed, std::vector<std::string>{my_sid_text() + mask}) << what;
}

constexpr DWORD section_rights = SECTION_MAP_READ | SECTION_MAP_WRITE | SECTION_QUERY | READ_CONTROL;
constexpr DWORD event_rights = EVENT_MODIFY_STATE | SYNCHRONIZE | READ_CONTROL;

// Waits (up to 5 s) until nothing but this process's own handles, if any,
// keep the section under key: its keeper has ended.
bool keeper_gone(uint32_t key)
{
    for (int waited = 0; waited < 5000; waited += 10) {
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

    uint32_t same = key;
    k4::area_view none{};
    EXPECT_EQ(k4::area_host.create(&same, 512, &none), k4::area_made::key_taken) << "an existing area is never reused";

    ASSERT_EQ(k4::area_host.remove(view.base), 1);
    EXPECT_TRUE(keeper_gone(key));
}

// Anyone may use a section with a null DACL: the store refuses it unread.
TEST(WindowsArea, SectionOthersMayUseIsRefused)
{
    uint32_t key = 0x7ffffff0u - static_cast<uint32_t>(GetCurrentProcessId() % 1000);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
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
    ASSERT_EQ(k4::area_host.attach(key, 1, &view, &owner), k4::area_reason::usable);
    EXPECT_NE(owner.mode & 066u, 0u);
    std::string value = std::to_string(key);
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
    HANDLE holder = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(k4::area_host.alone(view.base), 0);
    CloseHandle(holder);
    EXPECT_EQ(k4::area_host.alone(view.base), 1);
    ASSERT_EQ(k4::area_host.remove(view.base), 1);
    EXPECT_TRUE(keeper_gone(key));
}

TEST(WindowsArea, LockWordStepsAreInterlocked)
{
    alignas(2) unsigned char word[2] = {0, 0};
    EXPECT_EQ(k4::area_host.cas16(word, 0, -1), 1);
    EXPECT_EQ(word[0], 0xff);
    EXPECT_EQ(word[1], 0xff);
    EXPECT_EQ(k4::area_host.load16(word), -1);
    EXPECT_EQ(k4::area_host.cas16(word, 0, 1), 0) << "a changed word is not swapped";
    k4::area_host.store16(word, 0x1234);
    EXPECT_EQ(word[0], 0x34) << "little-endian";
    EXPECT_EQ(word[1], 0x12);
}

// ---------------------------------------------------------- tktmgr.exe

// Runs `tktmgr.exe ARGS` from the build's programs with KERBEROS_TICKETS as
// given; its standard output, and its exit status in *status.
std::string run_tktmgr(const std::string &args, const std::string &tickets, DWORD *status)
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
    DWORD status = 99;
    std::string out = run_tktmgr("create --size 1024", "", &status);
    ASSERT_EQ(status, 0u) << out;
    std::size_t at = out.find("KERBEROS_TICKETS=");
    ASSERT_NE(at, std::string::npos) << out;
    uint32_t key = static_cast<uint32_t>(std::stoul(out.substr(at + 17)));

    HANDLE section = OpenFileMappingW(READ_CONTROL | FILE_MAP_READ, FALSE, section_name(key).c_str());
    ASSERT_NE(section, nullptr) << "the keeper holds it after tktmgr.exe has ended";
    expect_creator_alone(section, section_rights, "tktmgr.exe's section");
    auto *bytes = static_cast<unsigned char *>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 1024) << "buf_size";
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 8) << "eof_ptr: empty";

    std::string list = run_tktmgr("list", std::to_string(key), &status);
    EXPECT_EQ(status, 1u);
    EXPECT_NE(list.find("holds no tickets"), std::string::npos) << list;

    out = run_tktmgr("destroy", std::to_string(key), &status);
    EXPECT_EQ(status, 0u) << out;
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0) << "overwritten with zero bytes";
    UnmapViewOfFile(bytes);
    CloseHandle(section);
    EXPECT_TRUE(keeper_gone(key));
    HANDLE gone = OpenFileMappingW(FILE_MAP_READ, FALSE, section_name(key).c_str());
    EXPECT_EQ(gone, nullptr) << "no handle keeps it once destroyed";
    if (gone != nullptr)
        CloseHandle(gone);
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

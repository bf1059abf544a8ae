// The keeper of section_keeper.h: how a program starts a second process of
// its own image as the keeper, and that process's whole life. Every program
// that links the area's backend can make an area, so every such program
// must be able to keep one: the switch is looked for while the program's
// statics are set up, before its main runs, and a program started with it
// does nothing else.
#include "platform/section_keeper.h"

#include <cstdint>
#include <cwchar>

#include "platform/kernel_objects.h"

namespace k4 {

namespace {

// What follows the program's name on the keeper's command line, then the
// three handles in decimal. Nobody types it: a program started with it by
// hand holds nothing of an area, it has no handles of one.
constexpr wchar_t keeper_switch[] = L"--keep-ticket-area";

// The handle's value as a number: a handle fits 32 bits, so that 32-bit
// programs can be handed one.
bool handle_number(HANDLE h, unsigned long *n)
{
    auto v = reinterpret_cast<uintptr_t>(h);
    *n = static_cast<unsigned long>(v);
    return v <= 0xffffffffu;
}

// Reads the handle at p, a blank and a decimal number, into *h; the text
// after it, or null.
const wchar_t *read_handle(const wchar_t *p, HANDLE *h)
{
    if (*p++ != L' ')
        return nullptr;
    uint64_t v = 0;
    const wchar_t *digits = p;
    for (; *p >= L'0' && *p <= L'9' && v <= 0xffffffffu; p++)
        v = v * 10 + static_cast<uint64_t>(*p - L'0');
    if (p == digits || v == 0 || v > 0xffffffffu)
        return nullptr;
    *h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
    return p;
}

// Whether this process was started as a keeper, and with which handles.
bool started_as_keeper(keeper_objects *k)
{
    const wchar_t *p = GetCommandLineW();
    // The program's name, quoted as start_keeper writes it.
    if (*p != L'"')
        return false;
    p = std::wcschr(p + 1, L'"');
    if (p == nullptr || p[1] != L' ')
        return false;
    p += 2;
    std::size_t n = sizeof keeper_switch / sizeof keeper_switch[0] - 1;
    if (std::wcsncmp(p, keeper_switch, n) != 0)
        return false;
    p += n;
    if ((p = read_handle(p, &k->section)) == nullptr || (p = read_handle(p, &k->end)) == nullptr ||
        (p = read_handle(p, &k->held)) == nullptr)
        return false;
    return *p == L'\0';
}

// The keeper's life: holds the mutex for as long as it holds the section,
// until the end event is set. Handles that are no area's (a program
// started with the switch by hand) end it at once.
[[noreturn]] void keep(const keeper_objects &k)
{
    if (section_size(k.section) == 0 || WaitForSingleObject(k.end, 0) != WAIT_TIMEOUT)
        ExitProcess(2);
    // Abandoned: a keeper before this one was ended holding it.
    DWORD took = WaitForSingleObject(k.held, 0);
    if (took != WAIT_OBJECT_0 && took != WAIT_ABANDONED)
        ExitProcess(2);
    WaitForSingleObject(k.end, INFINITE);
    // The mutex first: whoever finds it free no longer subtracts this
    // process's handle from the section's count, so that handle must not
    // be gone while the mutex still says it is there.
    ReleaseMutex(k.held);
    CloseHandle(k.section);
    ResetEvent(k.end);
    CloseHandle(k.end);
    CloseHandle(k.held);
    ExitProcess(0);
}

[[maybe_unused]] const bool keeper_checked = [] {
    keeper_objects k{};
    if (started_as_keeper(&k))
        keep(k);
    return true;
}();

// The command line of a keeper of k, for the program at `self`.
bool keeper_command(const wchar_t *self, const keeper_objects &k, wchar_t *command, std::size_t cap)
{
    unsigned long s = 0, e = 0, h = 0;
    if (!handle_number(k.section, &s) || !handle_number(k.end, &e) || !handle_number(k.held, &h))
        return false;
    int n = std::swprintf(command, cap, L"\"%ls\" %ls %lu %lu %lu", self, keeper_switch, s, e, h);
    return n > 0 && static_cast<std::size_t>(n) < cap;
}

// Waits until the keeper holds its mutex, or its process has ended.
bool wait_holding(HANDLE process, HANDLE held)
{
    for (int waited = 0; waited < 10000; waited += 5) {
        if (state_of_mutex(held) == mutex_state::held)
            return true;
        if (WaitForSingleObject(process, 5) == WAIT_OBJECT_0)
            break;  // it ended without holding the area
    }
    return false;
}

// Starts `self` with `command`, handed the three handles alone.
bool run_keeper(const wchar_t *self, wchar_t *command, HANDLE (&handed)[3], HANDLE held)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto *attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    if (attributes == nullptr)
        return false;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    // No standard streams: it must keep no pipe of the program that made
    // the area open after that program has ended.
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = INVALID_HANDLE_VALUE;
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    bool started = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                   UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed,
                                             nullptr, nullptr) &&
                   CreateProcessW(self, command, nullptr, nullptr, TRUE,
                                  DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                  nullptr, &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(attributes);
    HeapFree(GetProcessHeap(), 0, attributes);
    if (!started)
        return false;
    CloseHandle(pi.hThread);
    bool holding = wait_holding(pi.hProcess, held);
    CloseHandle(pi.hProcess);
    if (!holding)
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return holding;
}

}  // namespace

/* see section_keeper.h */
bool start_keeper(const keeper_objects &k)
{
    wchar_t self[1024];
    DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    if (n == 0 || n >= sizeof self / sizeof self[0])
        return false;
    // Inheritable copies for the keeper alone, closed once it has started:
    // the objects themselves stay out of every other program this one
    // starts.
    const HANDLE own[3] = {k.section, k.end, k.held};
    HANDLE handed[3] = {nullptr, nullptr, nullptr};
    bool copied = true;
    for (int i = 0; i < 3 && copied; i++)
        copied = DuplicateHandle(GetCurrentProcess(), own[i], GetCurrentProcess(), &handed[i], 0, TRUE,
                                 DUPLICATE_SAME_ACCESS) != FALSE;
    wchar_t command[1024 + 128];
    bool started = copied &&
                   keeper_command(self, keeper_objects{handed[0], handed[1], handed[2]}, command,
                                  sizeof command / sizeof command[0]) &&
                   run_keeper(self, command, handed, k.held);
    DWORD error = GetLastError();
    for (HANDLE h : handed) {
        if (h != nullptr)
            CloseHandle(h);
    }
    SetLastError(error);
    return started;
}

/* see section_keeper.h */
bool keeper_gone(const keeper_objects &k)
{
    for (int waited = 0; k.held != nullptr; waited += 5) {
        mutex_state s = state_of_mutex(k.held);
        // A keeper that was killed reset nothing, but its handles go with it.
        if (s == mutex_state::abandoned)
            return true;
        if (s == mutex_state::free && (k.end == nullptr || WaitForSingleObject(k.end, 0) == WAIT_TIMEOUT))
            return true;
        if (waited >= 10000)
            return false;
        Sleep(5);
    }
    return true;
}

}  // namespace k4

// k4-area-keeper: holds one ticket area of Windows open. A named section
// lives only while a handle to it is open, and the area must outlive the
// program that made it: platform/area_win.cpp starts this program with the
// area's key when it makes one, and it holds the section until the area's
// end event is set (by its remove), then ends. It reads and writes nothing.
#include <windows.h>

#include <cwchar>
#include <cwctype>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2 || argv[1][0] == L'\0')
        return 2;
    for (const wchar_t *p = argv[1]; *p != L'\0'; ++p) {
        if (!std::iswdigit(*p))
            return 2;
    }
    wchar_t section_name[64], end_name[64];
    std::swprintf(section_name, 64, L"Local\\k4-tickets-%ls", argv[1]);
    std::swprintf(end_name, 64, L"Local\\k4-tickets-%ls-end", argv[1]);
    // The event first: a section without it would never be let go.
    HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, end_name);
    if (end == nullptr)
        return 1;
    HANDLE section = OpenFileMappingW(SECTION_QUERY, FALSE, section_name);
    if (section == nullptr)
        return 1;
    WaitForSingleObject(end, INFINITE);
    CloseHandle(section);
    CloseHandle(end);
    return 0;
}

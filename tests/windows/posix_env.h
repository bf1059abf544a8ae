// setenv, unsetenv and mkdtemp for the unit tests of the Windows build,
// which set the library's variables (KERBEROS_TICKETS, KRB_CONF, ...) and
// make their directories the POSIX way; the C library there has _putenv_s,
// _mktemp_s and _mkdir instead. Included before every test source
// of that build (tests/CMakeLists.txt); the library never uses it.
#ifndef K4_TESTS_WINDOWS_POSIX_ENV_H
#define K4_TESTS_WINDOWS_POSIX_ENV_H

#include <direct.h>

#include <cstdlib>
#include <cstring>

inline int setenv(const char *name, const char *value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char *name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// The XXXXXX at the end of the template made unique, the directory made.
inline char *mkdtemp(char *path)
{
    if (_mktemp_s(path, std::strlen(path) + 1) != 0 || _mkdir(path) != 0)
        return nullptr;
    return path;
}

#endif

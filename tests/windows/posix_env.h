// setenv and unsetenv for the unit tests of the Windows build, which set the
// library's variables (KERBEROS_TICKETS, KRB_CONF, ...) the POSIX way; the
// C library there has _putenv_s instead. Included before every test source
// of that build (tests/CMakeLists.txt); the library never uses it.
#ifndef K4_TESTS_WINDOWS_POSIX_ENV_H
#define K4_TESTS_WINDOWS_POSIX_ENV_H

#include <cstdlib>

inline int setenv(const char *name, const char *value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char *name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

#endif

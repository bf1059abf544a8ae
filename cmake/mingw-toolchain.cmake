# Cross build for Windows (64-bit x86) with Debian's mingw-w64 compiler (the
# POSIX thread model, which GoogleTest's threads need); programs and tests
# run under wine. Used by scripts/windows.sh.
# GoogleTest for the target comes from a prefix built from /usr/src/googletest
# (K4_TARGET_PREFIX); OpenSSL does not exist for the target, so the peers
# stay native.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The programs carry their C and C++ runtimes inside, so that wine (or a
# Windows host) needs no DLL of the compiler beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The C library's localtime_r and gmtime_r, as POSIX names them.
set(CMAKE_CXX_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS -D__USE_MINGW_ANSI_STDIO=1")

set(K4_TARGET_SYSROOT /usr/x86_64-w64-mingw32)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Libraries and packages of the target only; programs (cmake, ctest) of the host.
set(K4_TARGET_PREFIX "" CACHE PATH "Prefix holding the target's GoogleTest")
set(CMAKE_FIND_ROOT_PATH ${K4_TARGET_SYSROOT} ${K4_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

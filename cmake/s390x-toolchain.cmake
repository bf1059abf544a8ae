# Cross build for a big-endian host: 64-bit IBM Z (s390x) with Debian's
# cross compiler; programs and tests run under qemu-user with the target's
# C library from /usr/s390x-linux-gnu. Used by scripts/bigendian.sh.
# GoogleTest for the target comes from a prefix built from /usr/src/googletest
# (K4_TARGET_PREFIX); OpenSSL does not exist for the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(K4_TARGET_SYSROOT /usr/s390x-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x;-L;${K4_TARGET_SYSROOT})

# Libraries and packages of the target only; programs (cmake, ctest) of the host.
set(K4_TARGET_PREFIX "" CACHE PATH "Prefix holding the target's GoogleTest")
set(CMAKE_FIND_ROOT_PATH ${K4_TARGET_SYSROOT} ${K4_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

#!/usr/bin/env bash
# The system on a big-endian host: cross-builds everything that has no
# OpenSSL need for s390x (build-s390x), runs its unit tests under qemu-user,
# then has the big-endian quendel-client authenticate against the native
# (little-endian) k4kdc and quendeld of build/ on loopback.
# Needs g++-s390x-linux-gnu and qemu-user: installs them when root, and
# otherwise says what is missing and skips (exit 0). The last line is the
# summary of the end-to-end run.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-s390x-linux-gnu qemu-user)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >/dev/null; then
            echo "bigendian: skipped: the packages ${missing[*]} cannot be installed"
            exit 0
        fi
    else
        echo "bigendian: skipped: install ${missing[*]} first (for example: sudo apt-get install ${missing[*]})"
        exit 0
    fi
fi

jobs=$(nproc)
root=$PWD
shared="$(cd .. && pwd)/shared"
out=build-s390x
sysroot=/usr/s390x-linux-gnu
emulator=(qemu-s390x -L "$sysroot")

echo "== s390x: GoogleTest for the target"
prefix=$root/$out/gtest-prefix
if [ ! -f "$prefix/lib/libgtest.a" ]; then
    cmake -S /usr/src/googletest -B "$out/gtest-build" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/s390x-toolchain.cmake" \
          -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$out/gtest-build" -j"$jobs" >/dev/null
    cmake --install "$out/gtest-build" >/dev/null
fi

echo "== s390x: cross build and unit tests under qemu"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/s390x-toolchain.cmake" \
      -DK4_TARGET_PREFIX="$prefix" -DK4_TOOLS=OFF -DK4_BENCH=OFF -DK4_WERROR=ON \
      -DK4_SHARED_DIR="$shared" >/dev/null
cmake --build "$out" -j"$jobs" >/dev/null
# What the programs are built for, as their ELF header says.
readelf -h "$out/bin/quendel-client" | grep -E '^ *(Data|Machine):'
(cd "$out" && ctest -j"$jobs" --output-on-failure --timeout 300)

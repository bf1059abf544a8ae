#!/usr/bin/env bash
# The system on a big-endian host: cross-builds for s390x (build-s390x)
# everything but the two OpenSSL peers, runs the whole test suite of that
# build under qemu-user (unit tests, and end-to-end tests whose big-endian
# client, ticket manager and library meet the native little-endian peers of
# the native build), then the big-endian whole runs of tests/whole_runs against
# the native peers, and the big-endian example server (the library's server
# half) against the native peers' codec and client.
# The native build is K4_NATIVE_BUILD (default build-native; configured here
# with g++ and warnings as errors unless it is configured already, as
# scripts/test.sh's build-gcc is).
# Needs g++-s390x-linux-gnu and qemu-user: installs them when root, and
# otherwise says what is missing and skips (exit status 77, which
# scripts/test.sh reports as a skipped stage). For the Redis replay cache on
# the target it takes s390x's own hiredis from Debian's multiarch archive
# (libhiredis-dev:s390x, unpacked into the build, see below); where that
# cannot be had the stage runs without it and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/common.sh
need_packages bigendian g++-s390x-linux-gnu qemu-user libhiredis-dev redis-server
root=$PWD
out=build-s390x
sysroot=/usr/s390x-linux-gnu
emulator=("$(command -v qemu-s390x)" -L "$sysroot")

# The target's hiredis, from Debian's s390x archive, unpacked into a folder
# of this build rather than installed: an installed libc6:s390x, which
# installing libhiredis0.14:s390x pulls in, enters the host's ld.so.cache,
# and the target's loader under qemu then takes that libc in place of the
# cross toolchain's, and every target program aborts. apt-get downloads the
# two packages with the s390x architecture added to dpkg for that moment.
hiredis_prefix=$root/$out/hiredis-s390x
target_hiredis=$hiredis_prefix/usr/lib/s390x-linux-gnu/libhiredis.so
redis_settings=()
if [ ! -e "$target_hiredis" ] && is_root; then
    echo "bigendian: fetching libhiredis-dev:s390x and libhiredis0.14:s390x into $hiredis_prefix"
    fetched=$(mktemp -d)
    added=no
    if ! dpkg --print-foreign-architectures | grep -qx s390x; then
        dpkg --add-architecture s390x
        added=yes
    fi
    (cd "$fetched" && DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        apt-get download -qq libhiredis-dev:s390x libhiredis0.14:s390x) >/dev/null 2>&1 ||
        echo "bigendian: apt-get could not download s390x's hiredis"
    if [ "$added" = yes ]; then
        dpkg --remove-architecture s390x
        DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
    fi
    mkdir -p "$hiredis_prefix"
    for deb in "$fetched"/*.deb; do
        [ -f "$deb" ] && dpkg-deb -x "$deb" "$hiredis_prefix"
    done
    rm -rf "$fetched"
fi
if [ -e "$target_hiredis" ]; then
    redis_settings=(-DK4_HIREDIS_INCLUDE_DIR="$hiredis_prefix/usr/include" -DK4_HIREDIS_LIBRARY="$target_hiredis")
else
    echo "bigendian: without s390x's hiredis the target has no Redis replay cache: its tests and the mixed farm are left out"
fi

echo "== s390x: GoogleTest for the target"
prefix=$root/$out/gtest-prefix
target_gtest "$root/cmake/s390x-toolchain.cmake" "$prefix" "$out/gtest-build"

native=${K4_NATIVE_BUILD:-build-native}
echo "== native peers and ticket manager ($native)"
native_build "$native" k4kdc k4keyfile quendeld tktmgr quendel-client whole_runs_tests peers_tests farm_tests
native=$(cd "$native" && pwd)

echo "== s390x: cross build and tests under qemu"
configure "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/s390x-toolchain.cmake" \
      -DK4_TARGET_PREFIX="$prefix" -DK4_TOOLS=OFF -DK4_BENCH=OFF -DK4_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      "${redis_settings[@]}"
check_flags "$out" 's390x-linux-gnu-(g\+\+|gcc)'
# The big-endian programs the tests start: the client, the ticket manager
# (and the tests' build of it that pauses under the lock) and the example
# server.
targets=(quendel-client tktmgr tktmgr-held k4-hello-server)
# Their names hold launchers between runs (below): remove them, so that the
# build links the programs afresh whenever their sources changed.
for p in "${targets[@]}"; do
    if [ -f "$out/bin/$p" ] && [ "$(head -c 2 "$out/bin/$p")" = "#!" ]; then
        rm -f "$out/bin/$p"
    fi
done
build "$out" -j"$K4_JOBS"
client=$out/bin/quendel-client
for p in "${targets[@]}"; do
    # What the program is built for, as its ELF header says.
    echo "$p:"
    readelf -h "$out/bin/$p" | grep -E '^ *(Data|Machine):'
    # The end-to-end tests start K4_BIN_DIR/NAME; a program of the target
    # needs the emulator, so that name becomes a launcher of the real one
    # (under its own name, so argv[0] is as the tests expect). A program the
    # tests start runs natively: qemu-user hands execve to the host.
    mv -f "$out/bin/$p" "$out/bin/$p.s390x"
    cat >"$out/bin/$p" <<EOF
#!/bin/sh
exec ${emulator[*]} -0 "\$0" "$root/$out/bin/$p.s390x" "\$@"
EOF
    chmod +x "$out/bin/$p"
done
# The peers cipher with OpenSSL, which the target lacks: the tests that run
# them get the native ones, so the big-endian library, client and ticket
# manager meet little-endian peers.
for p in k4kdc k4keyfile quendeld; do
    ln -sf "$native/bin/$p" "$out/bin/$p"
done
# qemu-user hands IPC_STAT's shm_perm.mode of an s390x guest back shifted by
# 16 bits, and gives its guests no ptrace: the test that reads a segment's
# mode that way and the one that single-steps a writer skip themselves when
# K4_UNDER_QEMU is set (both run in every native build).
(cd "$out" && K4_UNDER_QEMU=1 ctest -j"$K4_JOBS" --output-on-failure --timeout 300 -E "$cross_tests")

echo "== s390x: the big-endian client and server against the native peers"
(cd "$native" && K4_TARGET_CLIENT="${emulator[*]} $root/$client.s390x" K4_TARGET_SERVER="$root/$out/bin/k4-hello-server" \
    ctest -j"$K4_JOBS" --output-on-failure --timeout 300 -R "$s390x_tests|^NativeClient\.")

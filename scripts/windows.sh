#!/usr/bin/env bash
# The system on Windows: runs the README's Windows build command as it is
# written, in a fresh copy of the tree, and checks that it ends with
# libk4.dll, quendel-client.exe and tktmgr.exe; cross-builds the same tree
# with mingw-w64 (build-windows: the command's options, warnings as errors,
# the target's GoogleTest), runs its unit tests under wine (those that need
# nothing of POSIX, and the Windows platform's own), then the end-to-end
# tests of the native build in which quendel-client.exe and tktmgr.exe,
# under wine, meet the native k4kdc and quendeld.
# The native build is K4_NATIVE_BUILD (default build-native; configured here
# with g++ and warnings as errors unless it is configured already, as
# scripts/test.sh's build-gcc is).
# Wine's prefix (build-windows/wine-prefix) is made once and its server kept
# running for the whole run, so that each program starts in a few hundredths
# of a second; the server, and every program of the prefix with it, is
# stopped at the end.
# Needs g++-mingw-w64-x86-64-posix, wine and wine64: installs them when root,
# and otherwise says what is missing and skips (exit status 77, which
# scripts/test.sh reports as a skipped stage).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages windows g++-mingw-w64-x86-64-posix wine wine64

root=$PWD
out=build-windows

echo "== windows: wine's prefix"
export WINEPREFIX=$root/$out/wine-prefix WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them, and wine would ask.
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
# A server left running for the prefix by an earlier run goes first.
wineserver --kill 2>/dev/null || true
wineserver --persistent
trap 'wineserver --kill 2>/dev/null || true' EXIT
# wineboot makes the prefix when there is none, and starts wine's own
# services, which live as long as the server: started by it, they hold
# /dev/null; started by the first test, they would hold that test's output
# pipe open to the end, and ctest would wait for it.
start=$SECONDS
made=$([ -f "$WINEPREFIX/system.reg" ] && echo "started" || echo "made")
wineboot --init </dev/null >/dev/null 2>&1
echo "$made the prefix in $((SECONDS - start)) s"

echo "== windows: GoogleTest for the target"
prefix=$root/$out/gtest-prefix
target_gtest "$root/cmake/mingw-toolchain.cmake" "$prefix" "$out/gtest-build"

native=${K4_NATIVE_BUILD:-build-native}
echo "== native peers and client ($native)"
native_build "$native" k4kdc quendeld tktmgr quendel-client client_tests
native=$(cd "$native" && pwd)

echo "== windows: the README's command, as written, in a fresh copy of the tree"
readme_command=$(grep -m1 -E '^cmake -S \. -B [^ ]+ -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-toolchain\.cmake' README.md) ||
    { echo "README.md gives no Windows build command (cmake -S . -B DIR -DCMAKE_TOOLCHAIN_FILE=...)" >&2; exit 1; }
echo "$readme_command"
readme_dir=$(sed -E 's/^cmake -S \. -B ([^ ]+) .*/\1/' <<<"$readme_command")
fresh=$(mktemp -d "${TMPDIR:-/tmp}/k4windows.XXXXXX")
trap 'wineserver --kill 2>/dev/null || true; rm -rf -- "$fresh"' EXIT
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf - | tar -xf - -C "$fresh"
(cd "$fresh" && bash -c "$readme_command") >"$fresh.log" 2>&1 ||
    { tail -n 40 "$fresh.log" >&2; rm -f "$fresh.log"; echo "the README's Windows command failed (last lines above)" >&2; exit 1; }
grep '^-- Left out: ' "$fresh.log" || true
rm -f "$fresh.log"
for f in libk4.dll quendel-client.exe tktmgr.exe; do
    [ -f "$fresh/$readme_dir/bin/$f" ] || { echo "the README's Windows command made no $readme_dir/bin/$f" >&2; exit 1; }
done
echo "the README's command ends with $readme_dir/bin/libk4.dll, quendel-client.exe and tktmgr.exe"
rm -rf -- "$fresh"

echo "== windows: cross build and unit tests under wine"
# The tree the README's command builds (its options, read from it), with
# warnings as errors and the target's GoogleTest found, so that the unit
# tests are in it too; the peers and the benchmarks, which need OpenSSL and
# Google Benchmark, leave themselves out with a configure message each.
# A tree configured before keeps its toolchain and says so of the toolchain
# option given again: that warning is no fault of this run.
read -r -a readme_options <<<"$(grep -o -E ' -D[^ ]+' <<<"${readme_command%%&&*}" | tr '\n' ' ')"
configure "$out" --no-warn-unused-cli "${readme_options[@]}" -DK4_TARGET_PREFIX="$prefix" -DK4_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
check_flags "$out" 'x86_64-w64-mingw32-(g\+\+|gcc)-posix'
build "$out" -j"$K4_JOBS"
for p in quendel-client.exe tktmgr.exe libk4.dll; do
    # A Windows program or library starts with "MZ".
    [ "$(head -c 2 "$out/bin/$p")" = MZ ] || { echo "$out/bin/$p is no Windows program or library" >&2; exit 1; }
    echo "$p: a Windows program or library"
done
# Under load wine now and then fails to start a program at all (no output,
# gone in a hundredth of a second) before any of our code runs; a test is
# given a second start for that, and one that fails twice fails the stage.
(cd "$out" && ctest -j"$K4_JOBS" --output-on-failure --timeout 300 --repeat until-pass:2)

echo "== windows: the client and ticket manager under wine against the native peers"
(cd "$native" && K4_WINE="$(command -v wine)" K4_WINDOWS_BIN="$root/$out/bin" \
    ctest -j"$K4_JOBS" --output-on-failure --timeout 300 --repeat until-pass:2 \
        -R "$wine_tests")

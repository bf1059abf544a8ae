#!/usr/bin/env bash
# Builds everything and runs every test: the g++ build (warnings are errors),
# a clang build (warnings are errors), and the clang AddressSanitizer +
# UndefinedBehaviorSanitizer build, which also runs the fuzz targets briefly.
# The last line is ctest's own summary of the sanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
common=(-DK4_WERROR=ON)

echo "== g++ build and tests"
cmake -S . -B build -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc "${common[@]}" >/dev/null
cmake --build build -j"$jobs" >/dev/null
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)

echo "== clang build (warnings)"
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DK4_TESTS=OFF "${common[@]}" >/dev/null
cmake --build build-clang -j"$jobs" >/dev/null

echo "== big-endian host (s390x under qemu-user)"
scripts/bigendian.sh

echo "== clang sanitizer build, tests and fuzz runs"
cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DK4_SANITIZE=ON -DK4_FUZZ=ON \
      -DK4_BENCH=OFF "${common[@]}" >/dev/null
cmake --build build-asan -j"$jobs" >/dev/null
cd build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --output-on-failure --timeout 300

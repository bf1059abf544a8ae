#!/usr/bin/env bash
# Instructions per DES operation, ours beside OpenSSL's, counted with
# callgrind (repeatable, unlike time): key schedule per key and ECB per
# block, for a g++ and a clang++ build of the default build type (what
# `cmake -S . -B build` gives a user), with the ratios ours/OpenSSL.
# Builds build-des-bench-gcc and build-des-bench-clang next to the sources.
# Usage: bench/des/callgrind.sh [COUNT] (operations per run, default 20000)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh
need_packages callgrind "${build_packages[@]}"
count=${1:-20000}

# Instructions inside the function matching $3 (callees included), per call.
per_call() {
    local bin=$1 op=$2 fn=$3 out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$fn" \
        "$bin" "$op" "$count" >/dev/null 2>&1
    awk -v n="$count" '/^summary:/ { printf "%.0f", $2 / n }' "$out"
    rm -f "$out"
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

for cxx in g++ clang++; do
    dir=build-des-bench-${cxx%++}
    [ "$cxx" = g++ ] && dir=build-des-bench-gcc
    configure "$dir" -UCMAKE_BUILD_TYPE -UCMAKE_CXX_FLAGS_RELEASE -DCMAKE_CXX_COMPILER="$cxx" \
        -DK4_TESTS=OFF -DK4_TOOLS=OFF
    build "$dir" -j"$K4_JOBS" --target des_count
    bin=$dir/bin/des_count

    k4_key=$(per_call "$bin" k4-key 'k4::des_key_sched*')
    ossl_key=$(per_call "$bin" openssl-key 'DES_set_key_checked')
    ossl_key_u=$(per_call "$bin" openssl-key-unchecked 'DES_set_key_unchecked')
    k4_ecb=$(per_call "$bin" k4-ecb 'k4::des_ecb_encrypt*')
    ossl_ecb=$(per_call "$bin" openssl-ecb 'DES_ecb_encrypt')

    echo "== $cxx ($($cxx --version | head -1))"
    printf '%-34s %8s %8s %7s\n' "instructions per call" ours openssl ratio
    printf '%-34s %8s %8s %7s\n' "key schedule (openssl checked)" "$k4_key" "$ossl_key" "$(ratio "$k4_key" "$ossl_key")"
    printf '%-34s %8s %8s %7s\n' "key schedule (openssl unchecked)" "$k4_key" "$ossl_key_u" "$(ratio "$k4_key" "$ossl_key_u")"
    printf '%-34s %8s %8s %7s\n' "ecb block" "$k4_ecb" "$ossl_ecb" "$(ratio "$k4_ecb" "$ossl_ecb")"
done

#!/usr/bin/env bash
# A fuzz campaign: every libFuzzer target of fuzz/ (or the ones named) runs
# for SECONDS (default 600) under AddressSanitizer and
# UndefinedBehaviorSanitizer, at most FUZZ_JOBS (default 4) at once, each
# from its checked-in corpus. Afterwards the inputs that reach something new
# are merged back into fuzz/<target>/corpus, minimized (libFuzzer's merge
# keeps only inputs that add coverage), crashes are kept under the results
# folder, and one line per target says what it did: inputs, inputs a
# second, coverage (edges and features), crashes.
#
#   fuzz/campaign.sh [SECONDS] [TARGET...]
#
# Settings: FUZZ_JOBS (targets at once), FUZZ_RUNS (also stop a target after
# this many inputs), FUZZ_BUILD (the build folder, default build-fuzz:
# configured and built here when it lacks a target, with K4_JOBS parallel
# jobs, default every core), FUZZ_RESULTS (where the
# logs and crashes go, default a new folder under /tmp), FUZZ_MINIMIZE=1
# (afterwards the whole corpus is minimized again: the files git tracks
# under names of their own stay, every other file is replaced by the fewest
# inputs that keep the corpus's coverage).
# Exits 1 when any target crashed or failed to run, else 0.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

seconds=${1:-600}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "campaign: SECONDS must be a whole number of seconds, not '$seconds'" >&2
    echo "usage: fuzz/campaign.sh [SECONDS] [TARGET...]" >&2
    exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))
jobs=${FUZZ_JOBS:-4}
fuzz_build=${FUZZ_BUILD:-build-fuzz}
results=${FUZZ_RESULTS:-$(mktemp -d /tmp/k4-campaign-XXXXXX)}
mkdir -p "$results"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for d in fuzz/*/; do
        d=${d%/}
        [ -f "$d/CMakeLists.txt" ] && [ -d "$d/corpus" ] && targets+=("$(basename "$d")")
    done
fi
for t in "${targets[@]}"; do
    if [ ! -d "fuzz/$t/corpus" ]; then
        echo "campaign: no target '$t' (no fuzz/$t/corpus); the targets are: $(ls -d fuzz/*/corpus | cut -d/ -f2 | tr '\n' ' ')" >&2
        exit 2
    fi
done

missing=0
for t in "${targets[@]}"; do
    [ -x "$fuzz_build/bin/${t}_fuzzer" ] || missing=1
done
if [ "$missing" = 1 ] || [ -n "${FUZZ_REBUILD:-}" ]; then
    need_packages campaign "${build_packages[@]}"
    echo "== building the fuzz targets in $fuzz_build"
    configure_sanitized "$fuzz_build" -DK4_TESTS=OFF -DK4_BENCH=OFF
    build "$fuzz_build" -j"$K4_JOBS" --target "${targets[@]/%/_fuzzer}"
fi

sanitizer_options

# One target: fuzz into a fresh work folder (the corpus is only read), then
# merge what is new into the corpus.
run_one() {
    local t=$1 bin="$fuzz_build/bin/${1}_fuzzer" work="$results/$1/work" log="$results/$1/fuzz.log"
    mkdir -p "$work" "$results/$1/crashes"
    local extra=()
    [ -n "${FUZZ_RUNS:-}" ] && extra+=(-runs="$FUZZ_RUNS")
    local status=0
    "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$results/$1/crashes/" \
           "${extra[@]}" "$work" "fuzz/$t/corpus" >"$log" 2>&1 || status=$?
    echo "$status" >"$results/$1/status"
    "$bin" -merge=1 -merge_control_file="$results/$1/merge.ctl" "fuzz/$t/corpus" "$work" \
           >"$results/$1/merge.log" 2>&1 || echo "merge failed: see $results/$1/merge.log" >>"$log"
    [ -n "${FUZZ_MINIMIZE:-}" ] && minimize "$t" "$bin"
    return 0
}

# The corpus of target $1 again as its named seeds and the fewest other
# inputs that keep its coverage.
minimize() {
    local t=$1 bin=$2 fewest="$results/$1/fewest"
    mkdir -p "$fewest"
    "$bin" -merge=1 "$fewest" "fuzz/$t/corpus" >"$results/$t/minimize.log" 2>&1 || return 0
    local named
    named=$(git ls-files "fuzz/$t/corpus" | grep -Ev '/[0-9a-f]{40}$' || true)
    find "fuzz/$t/corpus" -type f | while read -r f; do
        grep -qxF "$f" <<<"$named" || rm -f "$f"
    done
    for f in "$fewest"/*; do
        [ -f "$f" ] || continue
        local same=0
        while read -r n; do
            [ -n "$n" ] && cmp -s "$f" "$n" && same=1 && break
        done <<<"$named"
        [ "$same" = 1 ] || cp "$f" "fuzz/$t/corpus/"
    done
}

echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at once; logs in $results"
running=0
for t in "${targets[@]}"; do
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

failed=0
printf '%-14s %12s %10s %8s %8s %8s %s\n' target inputs inputs/s edges features crashes status
for t in "${targets[@]}"; do
    log="$results/$t/fuzz.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $2, $4}')
    crashes=$(find "$results/$t/crashes" -type f | wc -l)
    status=$(cat "$results/$t/status" 2>/dev/null || echo "?")
    [ "$status" = 0 ] && [ "$crashes" = 0 ] || failed=1
    printf '%-14s %12s %10s %8s %8s %8s %s\n' "$t" "${runs:-?}" "${speed:-?}" ${cov:-? ?} "$crashes" \
           "$([ "$status" = 0 ] && echo ok || echo "exit $status: see $log")"
done
for t in "${targets[@]}"; do
    echo "corpus $t: $(find "fuzz/$t/corpus" -type f | wc -l) files, $(cat "fuzz/$t/corpus"/* 2>/dev/null | wc -c) bytes"
done
exit "$failed"

#!/usr/bin/env bash
# Builds everything and runs every test, one stage after another, each in a
# build directory of its own (so the demonstration's build/ and any earlier
# run never change what a stage builds or checks):
#   format     every C and C++ source laid out as .clang-format says
#              (scripts/format.sh --check, with clang-format 14)
#   gcc        g++, warnings are errors (checked): every unit, end-to-end and
#              tool test (build-gcc)
#   bigendian  the s390x cross build under qemu-user (scripts/bigendian.sh,
#              build-s390x, with the native peers of build-gcc)
#   windows    the Windows cross build with mingw-w64 under wine
#              (scripts/windows.sh, build-windows): its unit tests, and its
#              client and ticket manager against the native peers of build-gcc
#   clang      clang, warnings are errors, AddressSanitizer and
#              UndefinedBehaviorSanitizer: the whole tree with the benchmarks,
#              every test again and a short run of each fuzz target
#              (build-asan; without the precompiled test header, so every
#              test source is compiled on its own includes)
#   package    the Debian packages (scripts/package.sh): built from a copy of
#              the checkout, lintian-clean, installed, run and purged
# Every stage runs even when an earlier one failed. The run ends with a
# summary: a line per stage (tests passed, failed, skipped, time), every
# skipped test with its reason, and as the very last line the totals over
# all stages in the form `N passed, N failed, N skipped`. The exit status is
# 0 only when no stage failed.
#
# Adding a stage: write a function (or a script) that builds and runs its
# tests with ctest and exits non-zero on a failure (77 when the whole stage
# cannot run here, after a line saying why: need_packages in
# scripts/common.sh does so for the packages it needs), then add one line
# `stage NAME COMMAND [ARGS...]` to the list at the bottom. The summary counts
# the tests from ctest's lines in the stage's output and takes each skipped
# test's reason from the ctest logs the stage wrote. A stage that runs no
# ctest reports each thing it checked with a line "check passed: WHAT" or
# "check failed: WHAT" (after a "NAME: " prefix of its own, if it likes),
# and these count as tests. A stage that fails without a failed test (a build error) counts as one failure, a stage that
# exits 77 as one skip with its last line as the reason.
#
# Settings: K4_JOBS (default: every core) for builds and ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages test "${build_packages[@]}"

# ------------------------------------------------------------------ stages

gcc_stage() {
    configure_gcc build-gcc -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    check_flags build-gcc 'g\+\+|gcc'
    build build-gcc -j"$K4_JOBS"
    (cd build-gcc && ctest -j"$K4_JOBS" --output-on-failure --timeout 300 -E "$cross_tests")
}

bigendian_stage() {
    K4_NATIVE_BUILD=build-gcc scripts/bigendian.sh
}

windows_stage() {
    K4_NATIVE_BUILD=build-gcc scripts/windows.sh
}

clang_stage() {
    configure_sanitized build-asan -DK4_BENCH=ON -DK4_TEST_PCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    check_flags build-asan 'clang\+\+|clang'
    build build-asan -j"$K4_JOBS"
    (cd build-asan && sanitizer_options && ctest -j"$K4_JOBS" --output-on-failure --timeout 300 -E "$cross_tests")
}

# ----------------------------------------------------------------- summary

results=$(mktemp -d "${TMPDIR:-/tmp}/k4test.XXXXXX")
trap 'rm -rf -- "$results"' EXIT
stages=()

# The outcome of every test in ctest's lines of a stage's output, and of
# every check a stage without ctest reports ("check passed: NAME", "check
# failed: NAME"): "pass|fail|skip NAME", in the order they were reported. A
# test that a stage skipped in one run and ran in another (the big-endian
# client's cases: skipped in the s390x build's own run, then run against
# the native peers) ran: only the run counts.
ctest_outcomes() {
    awk '/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
        line = $0
        # A line without the "N/M" count is ctest trying the same test again
        # (--repeat until-pass): its outcome replaces that of the try before.
        again = (line !~ /^ *[0-9]+\/[0-9]+ /)
        sub(/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: /, "", line)
        split(line, word, " ")
        if (line ~ /\*\*\*Skipped/ || line ~ /Not Run \(Disabled\)/) outcome = "skip"
        else if (line ~ / Passed +[0-9.]+ sec *$/) outcome = "pass"
        else outcome = "fail"
        if (again && (word[1] in last)) kind[last[word[1]]] = outcome
        else { n++; kind[n] = outcome; test[n] = word[1]; last[word[1]] = n }
        if (outcome != "skip") ran[word[1]] = 1
        next
    }
    /^([a-z0-9-]+: )?check (passed|failed): / {
        line = $0
        sub(/^([a-z0-9-]+: )?check /, "", line)
        outcome = (line ~ /^passed/ ? "pass" : "fail")
        sub(/^(passed|failed): /, "", line)
        n++; kind[n] = outcome; test[n] = line
    }
    END {
        for (i = 1; i <= n; i++)
            if (!(kind[i] == "skip" && (test[i] in ran))) print kind[i], test[i]
    }' "$1"
}

# "NAME<TAB>REASON" for every skipped test in the ctest logs given: the text
# GoogleTest printed after "Skipped" (without the trace of the scopes it was
# skipped in, which names source lines, not the reason), otherwise the
# test's last output line.
skip_reasons() {
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3; out = 0; skip = 0; reason = ""; last = ""; grab = 0; next }
        /^Output:$/ && name != "" { out = 1; getline; next }
        /^<end of output>$/ { out = 0; next }
        out && grab && (/^\[  SKIPPED \]/ || /^Google Test trace:$/) { grab = 0; next }
        out && grab { reason = reason (reason == "" ? "" : " ") $0; next }
        out && /: Skipped$/ { grab = 1; next }
        out && NF { last = $0; next }
        !out && name != "" && /[Ss]kip/ { skip = 1 }
        !out && name != "" && /" end time: / {
            if (skip) printf "%s\t%s\n", name, (reason != "" ? reason : (last != "" ? last : "no reason given"))
            name = ""
        }' "$@"
}

# stage NAME COMMAND [ARGS...]: runs the command with its output shown and
# kept, then records the stage's counts, time and skipped tests.
stage() {
    local name=$1 log=$results/$1.log start status pass fail skip
    shift
    stages+=("$name")
    printf '\n== %s\n' "$name"
    touch "$results/$name.start"
    start=$SECONDS
    set +e
    ( set -e; "$@" ) 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    ctest_outcomes "$log" >"$results/$name.outcomes"
    pass=$(grep -c '^pass ' "$results/$name.outcomes" || true)
    fail=$(grep -c '^fail ' "$results/$name.outcomes" || true)
    skip=$(grep -c '^skip ' "$results/$name.outcomes" || true)
    if [ "$status" -eq 77 ]; then
        skip=$((skip + 1)) status=0
        echo "skip (the whole stage)" >>"$results/$name.outcomes"
        printf '(the whole stage)\t%s\n' "$(grep . "$log" | tail -n 1)" >"$results/$name.stage-reason"
    elif [ "$status" -ne 0 ] && [ "$fail" -eq 0 ]; then
        fail=1  # the stage itself: it stopped before or outside its tests
    fi
    find . -maxdepth 4 -path '*/Testing/Temporary/LastTest.log' -newer "$results/$name.start" -print0 |
        xargs -0 -r cat | skip_reasons >"$results/$name.reasons"
    cat "$results/$name.stage-reason" >>"$results/$name.reasons" 2>/dev/null || true
    local s
    while read -r _ s; do
        printf '  %s %s: %s\n' "$name" "$s" \
            "$(awk -F'\t' -v n="$s" '$1 == n { print $2; exit }' "$results/$name.reasons" | grep . || echo "no reason given")"
    done < <(grep '^skip ' "$results/$name.outcomes") >"$results/$name.skipped"
    echo "$name $pass $fail $skip $((SECONDS - start)) $status" >"$results/$name.counts"
}

summary() {
    local name pass fail skip secs status total_p=0 total_f=0 total_s=0 failed=0
    printf '\n== Summary\n'
    printf '%-10s %7s %7s %7s %8s\n' stage passed failed skipped time
    for name in "${stages[@]}"; do
        read -r _ pass fail skip secs status <"$results/$name.counts"
        printf '%-10s %7d %7d %7d %5dm%02ds%s\n' "$name" "$pass" "$fail" "$skip" $((secs / 60)) $((secs % 60)) \
            "$([ "$status" -ne 0 ] && echo "  FAILED (exit status $status)")"
        total_p=$((total_p + pass)) total_f=$((total_f + fail)) total_s=$((total_s + skip))
        [ "$status" -eq 0 ] || failed=1
    done
    if [ "$total_s" -gt 0 ]; then
        echo "skipped:"
        for name in "${stages[@]}"; do cat "$results/$name.skipped"; done
    fi
    echo "$total_p passed, $total_f failed, $total_s skipped"
    return "$failed"
}

# ------------------------------------------------------------------- run
stage format scripts/format.sh --check
stage gcc gcc_stage
stage bigendian bigendian_stage
stage windows windows_stage
stage clang clang_stage
stage package scripts/package.sh
summary

#!/usr/bin/env bash
# The whole-run benchmark: quendel-client on loopback against k4kdc and
# quendeld, side by side with the floor (bench/floor: the same socket work
# and nothing else), in two paths: a cached service ticket, and only a
# ticket-granting ticket (a fresh area before each run, so the KDC exchange
# happens every time). Prints medians of wall time and peak resident memory,
# the ratios client/floor, then for one whole run of each path its
# instructions (callgrind) split by object, with the share spent in DES, and
# its system calls (strace). Builds the default build type in build-bench,
# the build a user gets. Usage: bench/wholerun.sh [RUNS] (default 41, at
# least 30); WHOLERUN_KEEP=1 keeps the realm's files, the peers' logs and the
# profiles in the temporary directory it names at the end; WHOLERUN_BIN=DIR
# takes the programs from DIR instead of building them and allows any RUNS
# (the test of this script's clean-up runs it so, briefly).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
root=$PWD
runs=${1:-41}
warmup=5
if ! [[ $runs =~ ^[0-9]+$ ]] || { [ -z "${WHOLERUN_BIN:-}" ] && [ "$runs" -lt 30 ]; } || [ "$runs" -lt 1 ]; then
    echo "wholerun: RUNS must be a number, at least 30 (got '$runs')" >&2
    exit 2
fi
[ "$runs" -lt "$warmup" ] && warmup=$runs

need_packages wholerun "${build_packages[@]}" strace >/dev/null

if [ -n "${WHOLERUN_BIN:-}" ]; then
    bin=$WHOLERUN_BIN
else
    echo "== building build-bench (the default build type)"
    # No build type given, and none left from an earlier configuration: the
    # figures are those of what `cmake -S . -B build` gives a user.
    configure build-bench -UCMAKE_BUILD_TYPE -UCMAKE_C_FLAGS_RELEASE -UCMAKE_CXX_FLAGS_RELEASE -DK4_TESTS=OFF
    build build-bench -j"$K4_JOBS" --target quendel-client k4kdc quendeld tktmgr k4-floor k4-runner
    bin=$root/build-bench/bin
fi

# Everything started or made below is recorded so that the clean-up finds
# it: the peers' process ids in this shell (never in a $(...) subshell, whose
# variables die with it), and the ticket areas' keys in $work/areas, where
# tktmgr create itself writes each key before it can be stopped. The
# clean-up first stops every background job but the peers: the timing
# runner, which ends only after all it started (a set-up may be making or
# filling an area right then), or a peer that a signal caught before its id
# was recorded. Then it removes the areas, and stops the peers last. Only
# the shell's own jobs not yet waited for are stopped, never an id that may
# have passed to another process since.
work=$(mktemp -d)
pids=()
stop_job() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    local status=$? p k
    trap '' INT TERM
    for p in $(jobs -p); do
        [[ " ${pids[*]} " == *" $p "* ]] || stop_job "$p"
    done
    for k in $(sed -n 's/^KERBEROS_TICKETS=\([0-9]*\).*/\1/p' "$work/areas" 2>/dev/null); do
        KERBEROS_TICKETS=$k "$bin/tktmgr" destroy >/dev/null 2>&1 || true
    done
    for p in "${pids[@]}"; do
        stop_job "$p"
    done
    if [ -n "${WHOLERUN_KEEP:-}" ]; then
        echo "kept $work" >&2
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
# An interrupt or a termination ends the script through its clean-up.
trap 'exit 130' INT
trap 'exit 143' TERM

# A throw-away realm on two loopback addresses of its own.
realm=BENCH.REALM
kdc_addr=127.0.0.61
srv_addr=127.0.0.62
bench_realm "$work" "$bin/k4kdc"
password=$bench_password
printf '%s kdc.bench.local\n%s SERVER.BENCH.LOCAL server\n' "$kdc_addr" "$srv_addr" >"$work/hosts"

# Starts a peer in the background and sets peer_port to the port of its
# listening line.
start_peer() {
    local name=$1
    shift
    "$bin/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q '^listening on ' "$work/$name.out"; then
            peer_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/$name.out")
            return
        fi
        sleep 0.05
    done
    echo "wholerun: $name did not start: $(cat "$work/$name.err")" >&2
    exit 1
}
start_peer k4kdc --db "$work/kdc.db" --listen "$kdc_addr:0"
kdc_port=$peer_port
start_peer quendeld --keyfile "$work/server.key" --listen "$srv_addr:0"
srv_port=$peer_port
printf 'kerberos %s/udp\nquendel %s/tcp\n' "$kdc_port" "$srv_port" >"$work/services"
export KRB_CONF=$work/krb.conf KRB_HOSTS=$work/hosts KRB_SERVICES=$work/services
printf '%s\n' "$password" >"$work/password"
chmod 600 "$work/password"

# Creates a ticket area, logs the user in there and sets area_key to its key.
new_area() {
    "$bin/tktmgr" create >>"$work/areas"
    area_key=$(sed -n '$s/^KERBEROS_TICKETS=\([0-9]*\).*/\1/p' "$work/areas")
    if [ -z "$area_key" ]; then
        echo "wholerun: tktmgr create gave no key" >&2
        exit 1
    fi
    KERBEROS_TICKETS=$area_key "$bin/tktmgr" login "bench@$realm" <"$work/password" >/dev/null
}
new_area; cached=$area_key   # filled with the service ticket by its first run below
new_area; tgt=$area_key      # emptied and logged in again before each run
new_area; spare=$area_key    # the same set-up work before the runs of the other cases
client="$bin/quendel-client SERVER.BENCH.LOCAL 42"
KERBEROS_TICKETS=$cached $client >/dev/null
# A fresh area holding only a ticket-granting ticket. Making it (three
# programs and an initial exchange) slows the run right after it by about a
# tenth of a millisecond, so every case, the floor included, runs after the
# same set-up: the ticket-granting case on its own area, the others on a spare.
refresh_of() {
    echo "KERBEROS_TICKETS=$1 $bin/tktmgr destroy >/dev/null && \
$bin/tktmgr create --key $1 >/dev/null && \
KERBEROS_TICKETS=$1 $bin/tktmgr login bench@$realm <$work/password >/dev/null"
}
refresh=$(refresh_of "$tgt")
same_work=$(refresh_of "$spare")

# The floor's bytes: what one client run on the ticket-granting path sends,
# recorded from the system calls (the datagram to the KDC, each write on the
# connection). The peers accept them again for a few minutes (the
# authenticators' time), far longer than the runs take.
eval "$refresh"
KERBEROS_TICKETS=$tgt strace -f -o "$work/trace" -xx -s 65535 -e trace=sendto,connect,write $client >/dev/null
hexof() { sed -n 's/^[^"]*"\([^"]*\)".*/\1/p' | tr -d '\\x' ; }
udp_hex=$(grep -E "^[0-9]+ +sendto\(.*sin_port=htons\($kdc_port\)" "$work/trace" | head -1 | hexof)
tcp_fd=$(grep -E "^[0-9]+ +connect\(.*sin_port=htons\($srv_port\)" "$work/trace" | head -1 |
         sed -n 's/^[0-9]* *connect(\([0-9]*\),.*/\1/p')
mapfile -t tcp_hex < <(grep -E "^[0-9]+ +(write|sendto)\($tcp_fd, " "$work/trace" | hexof)
if [ -z "$udp_hex" ] || [ -z "$tcp_fd" ] || [ ${#tcp_hex[@]} -eq 0 ]; then
    echo "wholerun: could not record the client's socket work (see $work/trace)" >&2
    exit 1
fi
floor_tcp="$bin/k4-floor -t $srv_addr:$srv_port ${tcp_hex[*]}"
floor="$bin/k4-floor -u $kdc_addr:$kdc_port $udp_hex -t $srv_addr:$srv_port ${tcp_hex[*]}"
$floor >/dev/null
$floor_tcp >/dev/null
echo "== recorded: one datagram of $(( ${#udp_hex} / 2 )) bytes, ${#tcp_hex[@]} writes on the connection"

echo "== $runs runs after $warmup warm-up rounds, the four commands in turns, each after the same set-up"
# In the background, so that a signal is acted on at once (a foreground
# command would first run to its end).
"$bin/k4-runner" "$runs" "$warmup" \
    client-cached "$same_work" "KERBEROS_TICKETS=$cached $client" \
    client-tgt "$refresh" "KERBEROS_TICKETS=$tgt $client" \
    floor "$same_work" "$floor" \
    floor-tcp-only "$same_work" "$floor_tcp" >"$work/table" &
wait $!
cat "$work/table"

# Medians are the figures; the minimums, the runs that other load on the
# machine disturbed least, tell how far the medians are from the bare cost.
# Each path against the floor doing the same socket work.
awk '
    NR > 1 { wall[$1] = $3; low[$1] = $4; rss[$1] = $6 }
    function row(name, a, b) {
        printf "%-32s %12.2f %12.2f %10.2f\n", name, wall[a] / wall[b], low[a] / low[b], rss[a] / rss[b]
    }
    END {
        printf "\n%-32s %12s %12s %10s\n", "ratio", "wall-median", "wall-min", "peak-rss"
        row("client-cached / floor-tcp-only", "client-cached", "floor-tcp-only")
        row("client-tgt / floor", "client-tgt", "floor")
        row("client-cached / floor", "client-cached", "floor")
        printf "(targets: wall at most 1.10 in the first two rows, peak memory at most 1.05)\n"
    }' "$work/table"

# Instructions of one whole run (loader and start-up included), by callgrind:
# each object's own instructions (the dynamic loader, the C library, the
# program itself, anything else), and the share in the DES library, the
# functions that libk4des.a defines with the code inlined into them. Read
# from the profile itself, where every cost line belongs to the object and
# function named last; the line after a calls= line is a callee's cost and
# is not the caller's own.
des_lib=$(dirname "$(readlink -f "$bin/quendel-client")")/../des/libk4des.a
if [ -f "$des_lib" ]; then
    nm -C --defined-only "$des_lib" | sed -n 's/^[0-9a-f]* [tTwW] //p' | sort -u >"$work/des-functions"
else
    : >"$work/des-functions"
fi
profile_split() {
    awk -v list="$work/des-functions" -v program="$2" '
        BEGIN { while ((getline f < list) > 0) des[f] = 1 }
        # "(id) name" defines a compressed name, "(id)" repeats it.
        function named(kind, s,    id, rest) {
            if (match(s, /^\([0-9]+\)/)) {
                id = kind substr(s, 2, RLENGTH - 2)
                rest = substr(s, RLENGTH + 1)
                sub(/^ /, "", rest)
                if (rest != "")
                    names[id] = rest
                return names[id]
            }
            return s
        }
        # The object and function of a callee share the ids of their kind.
        /^ob=/ { ob = named("ob", substr($0, 4)); next }
        /^fn=/ { fn = named("fn", substr($0, 4)); next }
        /^cob=/ { named("ob", substr($0, 5)); next }
        /^cfn=/ { named("fn", substr($0, 5)); next }
        /^calls=/ { callee_cost = 1; next }
        /^([0-9]|[+*-])/ {
            if (callee_cost) { callee_cost = 0; next }
            n = split(ob, parts, "/"); base = parts[n]
            if (base ~ /^ld-linux/ || base ~ /^ld\.so/) loader += $2
            else if (base ~ /^libc\.so/) libc += $2
            else if (base == program) own += $2
            else other += $2
            if (fn in des) in_des += $2
            total += $2
        }
        END {
            printf "%9d %9d %9d %9d %9d %6.2f%%\n", total, loader, libc, own, other, total ? 100 * in_des / total : 0
        }' "$1"
}
# System calls of one whole run, by strace's count (execve included).
syscalls_of() {
    awk '$NF == "total" { print $4 }' "$1"
}
# One whole run of a path under callgrind and one under strace; $1 names it,
# $2 is the set-up before each (or "-"), the rest the command.
count_run() {
    local name=$1 setup=$2 prog
    shift 2
    prog=$(basename "$1")
    [ "$setup" = - ] || eval "$setup"
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.$name" "$@" >/dev/null 2>&1
    [ "$setup" = - ] || eval "$setup"
    strace -f -c -o "$work/sc.$name" "$@" >/dev/null 2>&1
    printf '%-16s %s %8s\n' "$name" "$(profile_split "$work/cg.$name" "$prog")" "$(syscalls_of "$work/sc.$name")"
}
echo
echo "== one whole run of each: instructions (callgrind) by object, and system calls (strace)"
printf '%-16s %9s %9s %9s %9s %9s %7s %8s\n' case instr loader libc program other des syscalls
KERBEROS_TICKETS=$cached count_run client-cached - $client
KERBEROS_TICKETS=$tgt count_run client-tgt "$refresh" $client
count_run floor - $floor
count_run floor-tcp-only - $floor_tcp
echo "(targets: instructions cached at most 210000, ticket-granting at most 290000;"
echo " system calls cached at most 62, ticket-granting at most 81)"

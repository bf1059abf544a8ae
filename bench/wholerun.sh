#!/usr/bin/env bash
# The whole-run benchmark: quendel-client on loopback against k4kdc and
# quendeld, side by side with the floor (bench/floor: the same socket work
# and nothing else), in two paths: a cached service ticket, and only a
# ticket-granting ticket (a fresh area before each run, so the KDC exchange
# happens every time). Prints medians of wall time and peak resident memory,
# the ratios client/floor, and the instruction count of one whole client run
# with the share spent in DES (callgrind). Builds a Release tree in
# build-bench. Usage: bench/wholerun.sh [RUNS] (default 41, at least 30);
# WHOLERUN_KEEP=1 keeps the realm's files, the peers' logs and the
# callgrind profiles in the temporary directory it names at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-41}
warmup=5
if [ "$runs" -lt 30 ]; then
    echo "wholerun: at least 30 runs" >&2
    exit 2
fi

scripts/deps.sh strace valgrind >/dev/null

echo "== building build-bench (Release)"
# Release code with debug information, so that a kept callgrind profile
# names the source lines; it is never loaded, so neither the time nor the
# resident memory changes.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DK4_TESTS=OFF \
      -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" >/dev/null
cmake --build build-bench -j"$(nproc)" --target quendel-client k4kdc quendeld tktmgr k4-floor k4-runner >/dev/null
bin=$root/build-bench/bin

work=$(mktemp -d)
pids=()
areas=()
cleanup() {
    for k in "${areas[@]}"; do
        KERBEROS_TICKETS=$k "$bin/tktmgr" destroy >/dev/null 2>&1 || true
    done
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    if [ -n "${WHOLERUN_KEEP:-}" ]; then
        echo "kept $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# A throw-away realm on two loopback addresses of its own.
realm=BENCH.REALM
kdc_addr=127.0.0.61
srv_addr=127.0.0.62
randhex() { od -An -tx1 -N8 /dev/urandom | tr -d ' \n'; }
password=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')   # made up for this run only
user_key=$(printf '%s\n' "$password" | "$bin/k4kdc" --derive-key)
srv_key=$(randhex)
cat >"$work/kdc.db" <<EOF
krbtgt  $realm $realm 1 $(randhex)
bench   -      $realm 1 $user_key
quendel server $realm 3 $srv_key
EOF
echo "quendel server $realm 3 $srv_key" >"$work/server.key"
printf '%s\n%s kdc.bench.local\n' "$realm" "$realm" >"$work/krb.conf"
printf '%s kdc.bench.local\n%s SERVER.BENCH.LOCAL server\n' "$kdc_addr" "$srv_addr" >"$work/hosts"

# Starts a peer in the background and prints the port of its listening line.
start_peer() {
    local name=$1
    shift
    "$bin/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q '^listening on ' "$work/$name.out"; then
            sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/$name.out"
            return
        fi
        sleep 0.05
    done
    echo "wholerun: $name did not start: $(cat "$work/$name.err")" >&2
    exit 1
}
kdc_port=$(start_peer k4kdc --db "$work/kdc.db" --listen "$kdc_addr:0")
srv_port=$(start_peer quendeld --keyfile "$work/server.key" --listen "$srv_addr:0")
printf 'kerberos %s/udp\nquendel %s/tcp\n' "$kdc_port" "$srv_port" >"$work/services"
export KRB_CONF=$work/krb.conf KRB_HOSTS=$work/hosts KRB_SERVICES=$work/services
printf '%s\n' "$password" >"$work/password"
chmod 600 "$work/password"

new_area() {
    local key
    key=$("$bin/tktmgr" create | sed -n 's/^KERBEROS_TICKETS=//p')
    areas+=("$key")
    KERBEROS_TICKETS=$key "$bin/tktmgr" login "bench@$realm" <"$work/password" >/dev/null
    echo "$key"
}
cached=$(new_area)   # filled with the service ticket by its first run below
tgt=$(new_area)      # emptied and logged in again before each run
spare=$(new_area)    # the same set-up work before the runs of the other cases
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
sh -c "$refresh"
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
"$bin/k4-runner" "$runs" "$warmup" \
    client-cached "$same_work" "KERBEROS_TICKETS=$cached $client" \
    client-tgt "$refresh" "KERBEROS_TICKETS=$tgt $client" \
    floor "$same_work" "$floor" \
    floor-tcp-only "$same_work" "$floor_tcp" | tee "$work/table"

# Medians are the figures; the minimums, the runs that other load on the
# machine disturbed least, tell how far the medians are from the bare cost.
awk '
    NR > 1 { wall[$1] = $3; low[$1] = $4; rss[$1] = $6 }
    function row(name, a, b) {
        printf "%-32s %12.2f %12.2f %10.2f\n", name, wall[a] / wall[b], low[a] / low[b], rss[a] / rss[b]
    }
    END {
        printf "\n%-32s %12s %12s %10s\n", "ratio", "wall-median", "wall-min", "peak-rss"
        row("client-cached / floor", "client-cached", "floor")
        row("client-tgt / floor", "client-tgt", "floor")
        row("client-cached / floor-tcp-only", "client-cached", "floor-tcp-only")
        printf "(targets: wall at most 1.25, peak memory at most 1.5)\n"
    }' "$work/table"

# Instructions of one whole run (loader and start-up included), and the share
# in the DES library: the functions that libk4des.a defines, with the code
# inlined into them, by callgrind's own count of each function.
nm -C --defined-only build-bench/des/libk4des.a | sed -n 's/^[0-9a-f]* [tTwW] //p' | sort -u >"$work/des-functions"
callgrind_share() {
    callgrind_annotate --threshold=100 --auto=no "$1" 2>/dev/null | awk -v list="$work/des-functions" '
        BEGIN { while ((getline f < list) > 0) des[f] = 1 }
        /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1; next }
        /^ *[0-9,]+ +\(/ {
            count = $1; gsub(",", "", count)
            fn = $0; sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +[^:]*:/, "", fn); sub(/ \[\/[^]]*\]$/, "", fn)
            if (fn in des) sum += count
        }
        END { printf "%15s instructions, %5.2f%% in des/\n", total, total ? 100 * sum / total : 0 }'
}
echo
echo "== instructions of one whole run (callgrind)"
KERBEROS_TICKETS=$cached valgrind --tool=callgrind --callgrind-out-file="$work/cg.cached" $client >/dev/null 2>&1
printf '%-16s' client-cached
callgrind_share "$work/cg.cached"
sh -c "$refresh"
KERBEROS_TICKETS=$tgt valgrind --tool=callgrind --callgrind-out-file="$work/cg.tgt" $client >/dev/null 2>&1
printf '%-16s' client-tgt
callgrind_share "$work/cg.tgt"
valgrind --tool=callgrind --callgrind-out-file="$work/cg.floor" $floor >/dev/null 2>&1
printf '%-16s' floor
callgrind_share "$work/cg.floor"

#!/usr/bin/env bash
# The replay cache's benchmark (docs/bench.md, "Replay cache"): krb_rd_req
# verifications a second with each cache holding 1, 1,000 and 100,000 live
# entries; k4's krb_mk_req + krb_rd_req beside Debian's Kerberos 5
# krb5_mk_req + krb5_rd_req with its default replay cache, in the same run,
# each in a throw-away realm on loopback that this script starts (k4kdc on
# 127.0.0.64, krb5kdc on 127.0.0.65); and one principal's genuine requests
# back to back with one checksum: the share refused and the share whose
# sealed bytes repeat an accepted one. Installs the Kerberos 5 packages when
# run as root. Everything it starts and makes is stopped and removed at the
# end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
root=$PWD
pairs=${1:-20000}

need_packages replay-bench "${build_packages[@]}" libkrb5-dev krb5-kdc krb5-admin-server >/dev/null

echo "== building build-bench (the default build type)"
configure build-bench -UCMAKE_BUILD_TYPE -UCMAKE_C_FLAGS_RELEASE -UCMAKE_CXX_FLAGS_RELEASE -DK4_TESTS=OFF >/dev/null
build build-bench -j"$K4_JOBS" --target k4kdc tktmgr k4-replay-bench k4-krb5-bench >/dev/null
bin=$root/build-bench/bin

work=$(mktemp -d)
pids=()
area=
cleanup() {
    local status=$? p
    trap '' INT TERM
    [ -n "$area" ] && KERBEROS_TICKETS=$area "$bin/tktmgr" destroy >/dev/null 2>&1 || true
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
    python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$1"
}

# ---------------------------------------------------------------- k4's realm
realm=BENCH.REALM
kdc_addr=127.0.0.64
bench_realm "$work" "$bin/k4kdc"
password=$bench_password
printf '%s kdc.bench.local\n' "$kdc_addr" >"$work/hosts"
"$bin/k4kdc" --db "$work/kdc.db" --listen "$kdc_addr:0" >"$work/k4kdc.out" 2>"$work/k4kdc.err" &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^listening on ' "$work/k4kdc.out" && break
    sleep 0.05
done
kdc_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/k4kdc.out")
[ -n "$kdc_port" ] || { echo "replay-bench: k4kdc did not start: $(cat "$work/k4kdc.err")" >&2; exit 1; }
printf 'kerberos %s/udp\n' "$kdc_port" >"$work/services"
export KRB_CONF=$work/krb.conf KRB_HOSTS=$work/hosts KRB_SERVICES=$work/services
area=$("$bin/tktmgr" create | sed -n 's/^KERBEROS_TICKETS=//p')
export KERBEROS_TICKETS=$area
printf '%s\n' "$password" | "$bin/tktmgr" login "bench@$realm" >/dev/null
# The address the KDC sees the client at, which the tickets carry.
BENCH_CLIENT_ADDR=$(python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.connect((sys.argv[1], 9)); print(s.getsockname()[0])' "$kdc_addr")
export BENCH_CLIENT_ADDR

# ------------------------------------------------------------ krb5's realm
k5=$work/k5
mkdir -p "$k5/rcache"
k5_realm=K5.BENCH.REALM
k5_addr=127.0.0.65
k5_port=$(free_port "$k5_addr")
cat >"$k5/krb5.conf" <<END
[libdefaults]
    default_realm = $k5_realm
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
[realms]
    $k5_realm = {
        kdc = $k5_addr:$k5_port
    }
END
cat >"$k5/kdc.conf" <<END
[kdcdefaults]
    kdc_listen = $k5_addr:$k5_port
    kdc_tcp_listen = ""
[realms]
    $k5_realm = {
        database_name = $k5/principal
        key_stash_file = $k5/stash
        acl_file = $k5/kadm5.acl
        kdc_listen = $k5_addr:$k5_port
        kdc_tcp_listen = ""
    }
[logging]
    kdc = FILE:$k5/kdc.log
END
export KRB5_CONFIG=$k5/krb5.conf KRB5_KDC_PROFILE=$k5/kdc.conf KRB5RCACHEDIR=$k5/rcache
kdb5_util create -s -r "$k5_realm" -P "$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')" >/dev/null 2>&1
for p in "bench@$k5_realm" "host/server.bench.local@$k5_realm"; do
    kadmin.local -r "$k5_realm" -q "addprinc -randkey $p" >/dev/null 2>&1
done
kadmin.local -r "$k5_realm" -q "ktadd -k $k5/client.keytab bench@$k5_realm" >/dev/null 2>&1
kadmin.local -r "$k5_realm" -q "ktadd -k $k5/server.keytab host/server.bench.local@$k5_realm" >/dev/null 2>&1
krb5kdc -n -r "$k5_realm" >"$k5/krb5kdc.out" 2>&1 &
pids+=($!)
sleep 0.5

# ------------------------------------------------------------------ the runs
echo "== krb_rd_req with each cache at three fillings (median of 11 batches of 1,000)"
"$bin/k4-replay-bench" levels "$work/server.key" "$work/replay.cache"

echo "== $pairs pairs a side, in turns: k4, then krb5 with its default replay cache ($KRB5RCACHEDIR)"
k4_out=$("$bin/k4-replay-bench" pairs "$work/server.key" "$pairs")
k5_out=$("$bin/k4-krb5-bench" "bench@$k5_realm" "host/server.bench.local@$k5_realm" \
    "FILE:$k5/client.keytab" "FILE:$k5/server.keytab" "$pairs")
printf '%s\n%s\n' "$k4_out" "$k5_out"
k4_rd=$(sed -n 's/^k4 rd_req_us //p' <<<"$k4_out")
k5_rd=$(sed -n 's/^krb5 rd_req_us //p' <<<"$k5_out")
k4_pair=$(sed -n 's/^k4 mk_req+rd_req_us //p' <<<"$k4_out")
k5_pair=$(sed -n 's/^krb5 mk_req+rd_req_us //p' <<<"$k5_out")
awk -v a="$k4_rd" -v b="$k5_rd" -v c="$k4_pair" -v d="$k5_pair" \
    'BEGIN { printf "k4/krb5 time per request: rd_req %.3f, mk_req+rd_req pair %.3f\n", a / b, c / d }'

echo "== one principal's genuine requests, one checksum"
"$bin/k4-replay-bench" genuine "$work/server.key" 100000 0
"$bin/k4-replay-bench" genuine "$work/server.key" 1000 28000

#!/usr/bin/env bash
# The demonstration: builds the suite, makes a throw-away realm on loopback
# (a KDC and a quendel server, their files in a temp dir), creates a ticket
# area, logs in, runs quendel-client with its full traces, lists the tickets,
# and removes everything again (processes, ticket area, files), also when a
# step fails or the run is interrupted. Exits with the client's status (and,
# when that is 0, with the status of DEMO_EXAMPLE below).
#
# Settings (environment):
#   DEMO_PASSWORD  the demonstration user's password (a setting of the
#                  demonstration, not a secret; never printed)
#   DEMO_BUILD     the build directory (default: build)
#   DEMO_NO_BUILD  when 1, use the programs already in DEMO_BUILD/bin and
#                  skip the package check and the build (the tests do)
#   DEMO_BIN       the folder of the four programs instead of DEMO_BUILD/bin;
#                  nothing is built (scripts/package.sh gives /usr/bin, where
#                  the installed packages put them)
#   DEMO_EXAMPLE   a second quendel client, run the same way right after
#                  quendel-client (scripts/package.sh gives the example built
#                  against the installed library); its status counts too
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

DEMO_PASSWORD=${DEMO_PASSWORD:-demo-password}
DEMO_BUILD=${DEMO_BUILD:-build}
DEMO_NO_BUILD=${DEMO_NO_BUILD:-0}
DEMO_BIN=${DEMO_BIN:-}
DEMO_EXAMPLE=${DEMO_EXAMPLE:-}
realm=DEMO.REALM
user=demo
kdc_addr=127.0.0.2
server_addr=127.0.0.3
server_name=server
checksum=42

step=0
heading() {
    step=$((step + 1))
    printf '\n== %d. %s\n' "$step" "$*"
}
die() {
    printf 'demo: %s\n' "$*" >&2
    exit 1
}

# ------------------------------------------------------------------ cleanup
work=""
bin=""
kdc_pid=""
server_pid=""
area_made=""
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    set +eu
    if [ -n "$area_made" ] || [ -n "$server_pid$kdc_pid" ] || [ -n "$work" ]; then
        printf '\n== Cleaning up\n'
    fi
    if [ -n "$area_made" ]; then
        if "$bin/tktmgr" destroy; then
            echo "ticket area $KERBEROS_TICKETS destroyed"
        elif ipcrm -M "$KERBEROS_TICKETS" 2>/dev/null; then
            echo "ticket area $KERBEROS_TICKETS removed"
        fi
    fi
    for pid in $server_pid $kdc_pid; do
        kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
        echo "stopped process $pid"
    done
    if [ -n "$work" ]; then
        rm -rf -- "$work"
        echo "removed $work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits for a peer's "listening on ADDR:PORT" line; prints the port.
listening_port() {
    local out=$1 pid=$2 i
    for i in $(seq 1 200); do
        if grep -q '^listening on ' "$out" 2>/dev/null; then
            sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$out" | head -n 1
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# ------------------------------------------------------------------- build
work=$(mktemp -d "${TMPDIR:-/tmp}/k4demo.XXXXXX")
if [ "$DEMO_NO_BUILD" != 1 ] && [ -z "$DEMO_BIN" ]; then
    heading "Checking the packages the build needs"
    need_packages demo "${build_packages[@]}"
    echo "all there"

    heading "Building (cmake -S . -B $DEMO_BUILD && cmake --build $DEMO_BUILD -j)"
    configure "$DEMO_BUILD" || die "the build failed (above)"
    build "$DEMO_BUILD" -j"$K4_JOBS" || die "the build failed (above)"
fi
bin_dir=${DEMO_BIN:-$DEMO_BUILD/bin}
bin=$(cd "$bin_dir" && pwd) || die "no programs in $bin_dir"
echo "programs: quendel-client, tktmgr, k4kdc and quendeld in $bin"

# ------------------------------------------------------------------- realm
heading "Making the throw-away realm $realm in $work"
export KRB_CONF="$work/krb.conf" KRB_HOSTS="$work/hosts" KRB_SERVICES="$work/services"
unset KERBEROS_TICKETS
printf '%s\n%s kdc.demo.realm\n' "$realm" "$realm" >"$KRB_CONF"
printf '%s kdc.demo.realm kdc\n%s %s.demo.realm %s\n' "$kdc_addr" "$server_addr" "$server_name" "$server_name" \
    >"$KRB_HOSTS"
# Keys: the user's from the password, the others from random bytes; the
# password itself goes only down a pipe and is stored nowhere.
random_key() { head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' | "$bin/k4kdc" --derive-key; }
user_key=$(printf '%s\n' "$DEMO_PASSWORD" | "$bin/k4kdc" --derive-key)
tgs_key=$(random_key)
service_key=$(random_key)
{
    echo "# NAME INSTANCE REALM KVNO HEXKEY"
    echo "krbtgt $realm $realm 1 $tgs_key"
    echo "$user - $realm 1 $user_key"
    echo "quendel $server_name $realm 1 $service_key"
} >"$work/kdc.db"
echo "quendel $server_name $realm 1 $service_key" >"$work/quendel.key"
chmod 600 "$work/kdc.db" "$work/quendel.key"
echo "krb.conf:"
sed 's/^/    /' "$KRB_CONF"
echo "hosts:"
sed 's/^/    /' "$KRB_HOSTS"
echo "principals: krbtgt.$realm@$realm, $user@$realm, quendel.$server_name@$realm (keys only, in $work/kdc.db)"

heading "Starting the KDC (k4kdc) on $kdc_addr"
"$bin/k4kdc" --db "$work/kdc.db" --listen "$kdc_addr:0" >"$work/kdc.out" 2>"$work/kdc.err" &
kdc_pid=$!
kdc_port=$(listening_port "$work/kdc.out" "$kdc_pid") || { cat "$work/kdc.err" >&2; die "k4kdc did not start"; }
echo "k4kdc (process $kdc_pid) listening on $kdc_addr:$kdc_port/udp"

heading "Starting the quendel server (quendeld) on $server_addr"
"$bin/quendeld" --keyfile "$work/quendel.key" --listen "$server_addr:0" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
server_port=$(listening_port "$work/server.out" "$server_pid") ||
    { cat "$work/server.err" >&2; die "quendeld did not start"; }
echo "quendeld (process $server_pid) listening on $server_addr:$server_port/tcp"
printf 'kerberos %s/udp\nquendel %s/tcp\n' "$kdc_port" "$server_port" >"$KRB_SERVICES"
echo "services:"
sed 's/^/    /' "$KRB_SERVICES"

# ------------------------------------------------------------ ticket area
heading "Creating the ticket area (tktmgr create)"
created=$("$bin/tktmgr" create) || die "tktmgr create failed"
eval "$created"
export KERBEROS_TICKETS
area_made=yes
echo "$created"

heading "Logging in as $user@$realm (password from DEMO_PASSWORD)"
printf '%s\n' "$DEMO_PASSWORD" | "$bin/tktmgr" login "$user@$realm" || die "tktmgr login failed"
echo "logged in: the ticket-granting ticket is in the ticket area"

heading "Running quendel-client $server_name $checksum"
echo "(its own traces: the ticket lookup, the KDC exchange for a ticket for quendel.$server_name,"
echo " the request it builds, the server's proof of identity, then the server's reply)"
set +e
"$bin/quendel-client" "$server_name" "$checksum"
client_status=$?
set -e
echo "(quendel-client exit status $client_status)"

example_status=0
if [ -n "$DEMO_EXAMPLE" ]; then
    heading "Running $DEMO_EXAMPLE $server_name $checksum"
    set +e
    "$DEMO_EXAMPLE" "$server_name" "$checksum"
    example_status=$?
    set -e
    echo "($(basename "$DEMO_EXAMPLE") exit status $example_status)"
fi

heading "The tickets now in the area (tktmgr list)"
"$bin/tktmgr" list || true

heading "What the peers logged"
echo "k4kdc:"
sed 's/^/    /' "$work/kdc.err"
echo "quendeld:"
sed 's/^/    /' "$work/server.err"

[ "$client_status" -ne 0 ] || client_status=$example_status
exit "$client_status"

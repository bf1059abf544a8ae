#!/usr/bin/env bash
# The Debian packages: builds quendel-client, libk4-0, libk4-dev,
# libk4redis0, libk4redis-dev and k4-testpeers with dpkg-buildpackage from a copy of the checkout in a
# temporary folder (dpkg-buildpackage writes its results beside the source
# folder, so nothing lands next to the checkout), runs lintian on them (an
# error or a warning fails), and then, when running as root, installs them
# for real, runs quendel-client and tktmgr --help from them, builds the
# examples of libk4-dev (the client and the server) against the installed
# library through pkg-config and through find_package(K4), runs the suite's demonstration on the installed
# peers with that example as a second client, and purges the packages again
# (also when a step fails). Every step it checks ends with a line
# "package: check passed: WHAT" or "package: check failed: WHAT", which
# scripts/test.sh counts as that stage's tests.
#
# The packages are built with the compiler and linker flags Debian builds
# with (dpkg-buildflags, hardening=+all), the tests included (built, not
# run), and every warning is an error: the compilers' by -Werror, CMake's and
# the linker's by this script, which reads them from the build's log.
#
# With the suite's packages already installed on this host (by hand, not by
# another run of this script, which it waits for) the installed run would
# replace and then purge them: it skips with the reason instead (exit status
# 77).
#
# Installs what it needs with apt-get when root; otherwise says in one line
# what to install and skips (exit status 77, which scripts/test.sh counts as
# a skipped stage). Without root it stops after lintian (exit status 0).
#
# The package build sets DEB_BUILD_OPTIONS=nocheck: the other stages of
# scripts/test.sh run the whole test suite on the same sources, and it is
# not worth running twice. K4_PACKAGE_CHECK=1 runs it inside the package
# build as well (dh_auto_test). K4_PACKAGE_OUT=DIR keeps the .deb files and
# the lintian report there. K4_JOBS (default: every core) for the build.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
checkout=$PWD

say() { printf 'package: %s\n' "$*"; }
# checking WHAT: the step that follows checks WHAT; passed ends it. die in
# between reports it failed.
step=""
checking() { step=$*; }
passed() { say "check passed: $step"; step=""; }
die() {
    [ -z "$step" ] || say "check failed: $step"
    step=""
    printf 'package: %s\n' "$*" >&2
    exit 1
}


# ------------------------------------------------------------ what it needs
check=${K4_PACKAGE_CHECK:-0}
# The build dependencies of debian/control (the tests are built too, so
# theirs as well; valgrind on the architectures listed there), and the tools.
needed=(dpkg-dev debhelper lintian g++ cmake make libssl-dev libhiredis-dev pkgconf libgtest-dev libgmock-dev
        redis-server)
case $(dpkg --print-architecture 2>/dev/null) in
amd64 | arm64 | armhf | i386 | mips64el | ppc64el | s390x) needed+=(valgrind) ;;
esac
need_packages package "${needed[@]}"

# The build takes the suite's version from debian/changelog (the top
# CMakeLists.txt); every installed program must print the packages' own.
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)

packages=(quendel-client libk4-0 libk4-dev libk4redis0 libk4redis-dev k4-testpeers)

# One installed run at a time on this host: another checkout's run waits
# for this lock until its packages are purged.
lock=/run/lock/k4package.lock
[ -d /run/lock ] || lock=/tmp/k4package.lock
# Exits 77 when one of the packages is installed while no other run of this
# script holds the lock: somebody installed it, and it is not ours to purge.
skip_when_installed() {
    local p
    for p in "${packages[@]}"; do
        if package_installed "$p"; then
            say "skipped: $p is installed on this host, and this check would replace and purge it: run it on a host without the suite's packages, or purge them first (apt-get purge ${packages[*]})"
            exit 77
        fi
    done
}
if is_root; then
    # Before the build, when no other run holds the lock: nothing to wait for.
    exec 8>"$lock"
    if flock -n 8; then
        skip_when_installed
        flock -u 8
    fi
fi

# ---------------------------------------------------------------- clean-up
work=$(mktemp -d "${TMPDIR:-/tmp}/k4package.XXXXXX")
put_in=""
cleanup() {
    local status=$? state purged=yes
    trap - EXIT INT TERM
    set +e
    # A step that stopped on a failed command rather than through die.
    [ -z "$step" ] || say "check failed: $step"
    if [ -n "$put_in" ]; then
        say "purging ${packages[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "${packages[@]}" \
            >"$work/purge.log" 2>&1 ||
            { cat "$work/purge.log" >&2; status=1 purged=no; }
        for p in "${packages[@]}"; do
            state=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
            if [ -n "$state" ] && [ "$state" != not-installed ]; then
                echo "package: $p is still there after the purge ($state)" >&2
                status=1 purged=no
            fi
        done
        say "check $([ "$purged" = yes ] && echo passed || echo failed): the purge leaves none of the packages"
    fi
    rm -rf -- "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ------------------------------------------------------------------ build
# The copy: the files git knows (tracked, and new ones not ignored) when this
# is a git checkout, else everything but build folders.
src=$work/quendel-suite
mkdir -p "$src"
if git -C "$checkout" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$checkout" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$src"
else
    tar --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$src"
fi

options="parallel=$K4_JOBS"
[ "$check" = 1 ] || options="nocheck $options"
checking "the packages build with Debian's flags, without a warning"
say "building the packages (DEB_BUILD_OPTIONS=\"$options\"; log: $work/build.log)"
if ! (cd "$src" && K4_WERROR=ON K4_BUILD_TESTS=ON DEB_BUILD_OPTIONS="$options" \
        dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    die "dpkg-buildpackage failed (last lines above)"
fi
# The warnings -Werror does not stop: CMake's, the linker's, debhelper's.
# The tests' own output (with K4_PACKAGE_CHECK=1) is not read.
warnings=$(awk '/^[ \t]*dh_auto_test/ { exit } /^CMake Warning|^[^ ]+: warning: /' "$work/build.log")
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings" >&2
    die "the package build warned (above)"
fi
passed
changes=$(ls "$work"/quendel-suite_*.changes)
debs=()
for p in "${packages[@]}"; do debs+=("$(ls "$work/${p}"_*.deb)"); done
for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb -f "$deb" Package Version Architecture Depends
    dpkg -c "$deb" | awk '{ print "    " $6 ($7 ? " " $7 " " $8 : "") }'
done

# ---------------------------------------------------------------- lintian
# Every tag is shown, informational and pedantic ones included; an error or
# a warning fails the check.
checking "lintian finds no error and no warning"
say "lintian $(basename "$changes")"
lintian_ok=1
lintian --display-info --pedantic --show-overrides --fail-on error,warning "$changes" \
    >"$work/lintian.txt" 2>&1 || lintian_ok=0
grep -v 'running with root privileges is not recommended' "$work/lintian.txt" ||
    echo "(lintian names no tag at all, informational and pedantic ones included)"
if [ -n "${K4_PACKAGE_OUT:-}" ]; then
    mkdir -p "$K4_PACKAGE_OUT"
    cp "$work"/*.deb "$work"/*.buildinfo "$changes" "$work/lintian.txt" "$K4_PACKAGE_OUT"/
fi
[ "$lintian_ok" = 1 ] || die "lintian reports errors or warnings (above)"
passed

if ! is_root; then
    say "not root: the packages are not installed, so the installed run is skipped"
    exit 0
fi

# ---------------------------------------------------------- installed run
exec 8>"$lock"
if ! flock -w 900 8; then
    die "another scripts/package.sh has held $lock for 15 minutes; is one stuck?"
fi
skip_when_installed
checking "the packages install"
say "installing ${packages[*]}"
put_in=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends \
    "${debs[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; die "apt-get install of the built packages failed"; }
passed

checking "/usr/bin/quendel-client runs (its usage)"
echo "== /usr/bin/quendel-client (no arguments: its usage, status 1)"
set +e
usage=$(/usr/bin/quendel-client 2>&1)
status=$?
set -e
echo "$usage"
[ "$status" -eq 1 ] && [[ "$usage" == usage:* ]] || die "quendel-client did not answer with its usage (status $status)"
echo "== ldd /usr/bin/quendel-client"
ldd /usr/bin/quendel-client
passed
checking "/usr/bin/tktmgr runs (--help)"
echo "== /usr/bin/tktmgr --help"
/usr/bin/tktmgr --help || die "tktmgr --help failed"
passed

if command -v man >/dev/null; then
    checking "the manual pages open by name (man tktmgr)"
    for page in quendel-client tktmgr k4kdc k4keyfile quendeld; do
        man -w "$page" || die "man finds no page $page"
    done
    passed
fi

# Each name the library exports, as k4.exports lists it, finds libk4-dev's
# page of its family in section 3k4 (where the pages of its socket calls
# stand apart from the system's own of the same names).
if command -v man >/dev/null; then
    checking "man finds a page of libk4-dev for every name libk4 and libk4redis export (man -w 3k4 NAME)"
    missing=""
    while IFS= read -r name; do
        page=$(man -w 3k4 "$name" 2>/dev/null) && [ "$(dpkg -S "$(readlink -f "$page")" 2>/dev/null | cut -d: -f1)" = libk4-dev ] ||
            missing+=" $name"
    done < <(grep -h -E '^[A-Za-z_]' libk4/k4.exports libk4/k4redis.exports)
    [ -z "$missing" ] ||
        die "no manual page of libk4-dev for:$missing; add each to the NAME line of its family's page in libk4/man (libk4/man/CMakeLists.txt says how)"
    man -w krb_rd_req krb_get_phost krb_sendauth
    passed
fi

checking "the guides in /usr/share/doc/quendel-client, their links resolving there"
docs=/usr/share/doc/quendel-client
for guide in README.md docs/setup.md docs/peers.md; do
    [ -f "$docs/$guide" ] || die "$docs/$guide is missing"
done
broken=""
while IFS= read -r -d '' guide; do
    # Every link of the form [text](target) that is not a web address.
    while IFS= read -r target; do
        target=${target%%#*}
        if [ -n "$target" ] && [ ! -e "$(dirname "$guide")/$target" ]; then
            broken+="$guide: $target"$'\n'
        fi
    done < <(grep -o '](\([^)]*\))' "$guide" | sed 's/^](\(.*\))$/\1/' | grep -v -E '^[a-z]+:')
done < <(find "$docs" -name '*.md' -print0)
[ -z "$broken" ] || die "links that lead nowhere in the installed guides:"$'\n'"$broken"
ls -R "$docs"
passed

checking "pkg-config names no system folder for k4"
flags=$(pkg-config --cflags --libs k4 | tr -s " " | sed "s/^ //; s/ $//")
echo "pkg-config --cflags --libs k4: $flags"
[ "$flags" = "-lk4" ] ||
    die "pkg-config --cflags --libs k4 gives \"$flags\", not just -lk4: /usr/include and the system library folder are to be left out"
passed

# The example as a user of libk4-dev builds it: from the package's own copy,
# against the system's k4.pc and CMake package.
examples=/usr/share/doc/libk4-dev/examples/k4-hello
checking "libk4-dev's example builds through pkg-config"
mkdir -p "$work/hello-pkgconfig"
(cd "$work/hello-pkgconfig" && make -s -f "$examples/Makefile") || die "the example does not build through pkg-config"
passed
checking "libk4-dev's example builds through find_package(K4)"
cmake -S "$examples" -B "$work/hello-cmake" >"$work/hello-cmake.log" 2>&1 &&
    cmake --build "$work/hello-cmake" >>"$work/hello-cmake.log" 2>&1 ||
    { cat "$work/hello-cmake.log" >&2; die "the example does not build through find_package(K4)"; }
passed
checking "libk4-dev's example server builds through pkg-config and find_package(K4)"
server_example=/usr/share/doc/libk4-dev/examples/k4-hello-server
mkdir -p "$work/server-pkgconfig"
(cd "$work/server-pkgconfig" && make -s -f "$server_example/Makefile") ||
    die "the example server does not build through pkg-config"
cmake -S "$server_example" -B "$work/server-cmake" >"$work/server-cmake.log" 2>&1 &&
    cmake --build "$work/server-cmake" >>"$work/server-cmake.log" 2>&1 ||
    { cat "$work/server-cmake.log" >&2; die "the example server does not build through find_package(K4)"; }
passed
checking "every installed program and the example server print the packages' version"
for program in /usr/bin/tktmgr /usr/bin/k4kdc /usr/bin/k4keyfile /usr/bin/quendeld "$work/server-pkgconfig/k4-hello-server"; do
    want="$(basename "$program") (quendel suite) ${package_version%%-*}"
    got=$("$program" --version) || die "$program --version failed"
    echo "$program --version: $got"
    [ "$got" = "$want" ] || die "$program --version prints \"$got\", not \"$want\""
done
passed
checking "both builds of the example run on libk4-0's library"
for hello in "$work/hello-pkgconfig/k4-hello" "$work/hello-cmake/k4-hello"; do
    lib=$(ldd "$hello" | awk '$1 == "libk4.so.0" { print $3 }')
    [ "$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | cut -d: -f1)" = libk4-0 ] ||
        die "$hello runs on ${lib:-no libk4.so.0}, not on the libk4-0 package's library"
    echo "$hello: libk4.so.0 => $lib (package libk4-0)"
done
passed

checking "the example server takes the Redis cache, on libk4redis0's library"
for server in "$work/server-pkgconfig/k4-hello-server" "$work/server-cmake/k4-hello-server"; do
    lib=$(ldd "$server" | awk '$1 == "libk4redis.so.0" { print $3 }')
    [ "$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | cut -d: -f1)" = libk4redis0 ] ||
        die "$server runs on ${lib:-no libk4redis.so.0}, not on the libk4redis0 package's library"
    echo "$server: libk4redis.so.0 => $lib (package libk4redis0)"
    said=$("$server" --keyfile /dev/null --replay-cache rediss://127.0.0.1:1 2>&1 || true)
    [[ "$said" == *"TLS (rediss://) is not available"* ]] ||
        die "$server does not read --replay-cache as the Redis cache: $said"
done
passed

checking "the demonstration on the installed programs, with the example as a second client"
say "the demonstration on the installed programs, the example (pkg-config build) as a second client"
DEMO_BIN=/usr/bin DEMO_EXAMPLE="$work/hello-pkgconfig/k4-hello" scripts/demo.sh ||
    die "the demonstration on the installed packages failed"
passed
checking "the example (find_package build) against the installed peers"
say "the example (find_package build) once more against fresh peers"
DEMO_BIN=/usr/bin DEMO_EXAMPLE="$work/hello-cmake/k4-hello" scripts/demo.sh >"$work/demo-cmake.log" 2>&1 ||
    { cat "$work/demo-cmake.log" >&2; die "the find_package build of the example failed against the installed peers"; }
grep -A2 'Running .*hello-cmake' "$work/demo-cmake.log"
passed
say "all packages built, lintian-clean, installed, run and (now) purged"

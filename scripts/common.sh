# What the scripts share: the job count K4_JOBS (set here), the packages
# they need and the helpers below. Sourced, not run.

# The parallel jobs of every build and test run: K4_JOBS, by default one a
# core. Exported, so that the scripts a script starts run as many.
K4_JOBS=${K4_JOBS:-$(nproc)}
if ! [[ $K4_JOBS =~ ^[1-9][0-9]*$ ]]; then
    echo "K4_JOBS must be a whole number of parallel jobs, at least 1, not '$K4_JOBS'" >&2
    exit 2
fi
export K4_JOBS

# quiet WHAT COMMAND...: runs COMMAND with its standard output dropped.
# Anything it writes to standard error (a warning, an unused setting) is
# shown and fails the call, as a failure of COMMAND does, with a line
# naming WHAT.
quiet() {
    local what=$1 err status=0
    shift
    err=$(mktemp)
    "$@" >/dev/null 2>"$err" || status=$?
    if [ "$status" -ne 0 ] || [ -s "$err" ]; then
        cat "$err" >&2
        rm -f "$err"
        echo "$what: it failed or wrote to standard error (above); fix what it names" >&2
        return 1
    fi
    rm -f "$err"
}

# The end-to-end tests that run a cross-built program, which only its own
# stage can give them: every other run of the native build leaves them out
# (a plain ctest still lists them, skipped with the setting they need).
s390x_tests='^(BigEndianClient|BigEndianServer|BigEndianFarm)\.'
wine_tests='^(Kdc/|Server/)?Windows(Road|Peers)\.'
cross_tests="$s390x_tests|$wine_tests"

# configure DIR CMAKE-ARGS...: configures the build directory DIR from this
# checkout, quietly: a script never builds on a configuration CMake
# complained about.
configure() {
    local dir=$1
    shift
    quiet "configuring $dir" cmake -S . -B "$dir" "$@"
}

# configure_gcc DIR CMAKE-ARGS...: configures DIR as the native g++ build,
# warnings as errors.
configure_gcc() {
    local dir=$1
    shift
    configure "$dir" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DK4_WERROR=ON "$@"
}

# configure_sanitized DIR CMAKE-ARGS...: configures DIR as the sanitizer
# build: clang, AddressSanitizer and UndefinedBehaviorSanitizer, the
# libFuzzer targets, warnings as errors.
configure_sanitized() {
    local dir=$1
    shift
    configure "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DK4_WERROR=ON \
        -DK4_SANITIZE=ON -DK4_FUZZ=ON "$@"
}

# sanitizer_options: what the sanitizer build's programs run with from here
# on, unless the caller set it: leaks are reported, undefined behaviour with
# its stack.
sanitizer_options() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
}

# build DIR [CMAKE-BUILD-ARGS...]: builds the build directory DIR, quietly:
# -Werror makes the compilers' warnings errors, but not the linker's (an
# option the target's linker ignores), and those must not pass unseen
# either.
build() {
    local dir=$1
    shift
    quiet "building $dir" cmake --build "$dir" "$@"
}

# What the build, its tests, benchmarks and fuzz targets need (the
# sanitizers' runtime for clang's sanitizer and fuzz builds; hiredis for
# libk4redis, and the real redis-server its tests and benchmark start; dash,
# in which the remedies tktmgr prints are run, beside sh and bash).
build_packages=(g++ clang cmake make libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
                libclang-rt-14-dev valgrind libhiredis-dev redis-server dash)

# is_root: whether the script runs as root (and may install packages).
is_root() { [ "$(id -u)" -eq 0 ]; }

# bench_realm WORK K4KDC: the benchmarks' throw-away realm BENCH.REALM in the
# folder WORK: a user "bench", whose password is made up for this run only
# and left in bench_password, and the service quendel.server. It writes the
# KDC's database kdc.db and the service's key file server.key, both 0600
# before a key is in them, and krb.conf naming the KDC kdc.bench.local.
bench_realm() {
    local work=$1 kdc=$2 realm=BENCH.REALM user_key srv_key
    bench_password=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
    user_key=$(printf '%s\n' "$bench_password" | "$kdc" --derive-key)
    srv_key=$(randkey)
    : >"$work/kdc.db"
    : >"$work/server.key"
    chmod 600 "$work/kdc.db" "$work/server.key"
    cat >"$work/kdc.db" <<END
krbtgt  $realm $realm 1 $(randkey)
bench   -      $realm 1 $user_key
quendel server $realm 3 $srv_key
END
    echo "quendel server $realm 3 $srv_key" >"$work/server.key"
    printf '%s\n%s kdc.bench.local\n' "$realm" "$realm" >"$work/krb.conf"
}

# randkey: a random DES key in 16 hex digits, every byte given odd parity,
# which the peers require (one of the 16 weak keys comes once in 2^52
# draws); the benchmarks' throw-away realms take their keys from it.
randkey() {
    local b ones x
    for b in $(od -An -tu1 -N8 /dev/urandom); do
        b=$((b & 0xfe)) ones=0 x=$((b >> 1))
        while [ "$x" -gt 0 ]; do
            ones=$((ones + (x & 1))) x=$((x >> 1))
        done
        printf '%02x' $((b | (ones % 2 == 0)))
    done
}

# package_installed PACKAGE: whether the Debian package is installed.
package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# need_packages WHO PACKAGE...: makes sure the Debian packages are
# installed: with apt-get when running as root. Otherwise, or when apt-get
# cannot install them, it says on standard error (after "WHO: ") what to
# install and ends the script with status 77, which scripts/test.sh counts
# as a skipped stage and which fails a script that is not a stage.
need_packages() {
    local who=$1 p missing=()
    shift
    for p in "$@"; do
        package_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! is_root || ! command -v apt-get >/dev/null; then
        echo "$who: skipped: install ${missing[*]} first (for example: sudo apt-get install ${missing[*]})" >&2
        exit 77
    fi
    echo "$who: installing ${missing[*]}"
    # Another run may hold the package database for a while: wait for it.
    if ! { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
           DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
               --no-install-recommends "${missing[@]}"; } >/dev/null; then
        echo "$who: skipped: apt-get could not install ${missing[*]} (its messages are above)" >&2
        exit 77
    fi
}

# check_flags DIR COMPILERS: fails when a compile command of build directory
# DIR lacks -Werror or runs a compiler other than COMPILERS (an extended
# regular expression such as 'g\+\+|gcc'): CMake drops the cached settings
# when the compiler changes, and a stage must not go on silently without its
# warnings check.
check_flags() {
    local db=$1/compile_commands.json compilers=$2 bad
    [ -s "$db" ] || { echo "check_flags: no $db (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2; return 1; }
    bad=$(grep '"command":' "$db" | grep -v -e ' -Werror ' | sed 's/.* -o \([^ ]*\) .*/\1/' || true)
    if [ -n "$bad" ]; then
        printf 'these objects of %s compile without -Werror (is K4_WERROR=ON in %s/CMakeCache.txt?):\n%s\n' \
            "$1" "$1" "$bad" >&2
        return 1
    fi
    if grep '"command":' "$db" | grep -v -q -E "\"command\": \"([^ ]*/)?($compilers) "; then
        echo "$1 does not compile everything with $compilers" >&2
        return 1
    fi
    echo "every object of $1 compiles with -Werror ($compilers)"
}

# native_build DIR TARGET...: builds TARGETs of the native build DIR that
# a cross build's tests meet, configuring it with configure_gcc first unless
# it is configured already (as scripts/test.sh's build-gcc is).
native_build() {
    local dir=$1
    shift
    [ -f "$dir/CMakeCache.txt" ] || configure_gcc "$dir"
    build "$dir" -j"$K4_JOBS" --target "$@"
}

# target_gtest TOOLCHAIN-FILE PREFIX BUILD-DIR: GoogleTest for a cross
# build's target, built from /usr/src/googletest with the toolchain file in
# BUILD-DIR and installed in PREFIX, unless it is there already.
target_gtest() {
    local toolchain=$1 prefix=$2 dir=$3
    [ -f "$prefix/lib/libgtest.a" ] && return 0
    cmake -S /usr/src/googletest -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$dir" -j"$K4_JOBS" >/dev/null
    cmake --install "$dir" >/dev/null
}

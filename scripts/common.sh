# Helpers shared by the build scripts; sourced, not run.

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

# configure DIR CMAKE-ARGS...: configures the build directory DIR from this
# checkout, quietly: a script never builds on a configuration CMake
# complained about.
configure() {
    local dir=$1
    shift
    quiet "configuring $dir" cmake -S . -B "$dir" "$@"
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

# need_packages STAGE PACKAGE...: makes sure the Debian packages a stage
# needs are installed: with apt-get when running as root; otherwise, or when
# they cannot be installed, says what is missing and ends the stage as
# skipped (exit status 77).
need_packages() {
    local stage=$1 p missing=()
    shift
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "Installing: ${missing[*]}"
        if ! { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
               DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >/dev/null; then
            echo "$stage: skipped: the packages ${missing[*]} cannot be installed"
            exit 77
        fi
    else
        echo "$stage: skipped: install ${missing[*]} first (for example: sudo apt-get install ${missing[*]})"
        exit 77
    fi
}

# target_gtest TOOLCHAIN-FILE PREFIX BUILD-DIR JOBS: GoogleTest for a cross
# build's target, built from /usr/src/googletest with the toolchain file in
# BUILD-DIR and installed in PREFIX, unless it is there already.
target_gtest() {
    local toolchain=$1 prefix=$2 dir=$3 jobs=$4
    [ -f "$prefix/lib/libgtest.a" ] && return 0
    cmake -S /usr/src/googletest -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$dir" -j"$jobs" >/dev/null
    cmake --install "$dir" >/dev/null
}

# Helpers shared by the build scripts; sourced, not run.

# configure DIR CMAKE-ARGS...: configures the build directory DIR from this
# checkout. CMake's own chatter goes to /dev/null; anything it writes to
# standard error (a warning, an unused setting) is shown and fails the call,
# so that a script never builds on a configuration CMake complained about.
configure() {
    local dir=$1 err status=0
    shift
    err=$(mktemp)
    cmake -S . -B "$dir" "$@" >/dev/null 2>"$err" || status=$?
    if [ "$status" -ne 0 ] || [ -s "$err" ]; then
        cat "$err" >&2
        rm -f "$err"
        echo "configuring $dir: cmake failed or wrote to standard error (above); fix what it names" >&2
        return 1
    fi
    rm -f "$err"
}

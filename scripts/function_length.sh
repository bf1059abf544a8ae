#!/usr/bin/env bash
# Fails when a function of the product code is longer than a limit, so that
# each stays a short sequence of named steps.
# Usage: scripts/function_length.sh [-m MAX] [FILE...]
#   Without files: every .cpp, .h and .c of client/, kerberos/, des/, redis/,
#   platform/, tools/ and wipe/ (the tests, benchmarks and fuzz targets are
#   not product code). MAX defaults to 60.
# A function is measured from the first line of its signature to its closing
# brace, both included. It is recognised by the layout the code has: the
# body's opening brace alone on its line, right after a line ending in ")"
# (or ") const" and the like); the signature starts at the nearest line above
# indented as far as that brace (its continuation lines are indented
# deeper), and the body ends at the first brace alone on its line indented
# as far again. A body whose end cannot be found fails the check, so a
# layout the script does not know is never passed silently. One-line
# functions and lambdas are not measured on their own (a lambda counts
# towards the function around it).
set -euo pipefail

max=60
if [ "${1:-}" = "-m" ]; then
    max=$2
    shift 2
fi
if [ $# -eq 0 ]; then
    cd "$(dirname "$0")/.."
    mapfile -t files < <(find client kerberos des platform redis tools wipe -type f \
        \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | LC_ALL=C sort)
    set -- "${files[@]}"
fi

awk -v max="$max" '
function indent(s) { match(s, /^[ \t]*/); return RLENGTH }
function finish_file() {
    if (open_line) {
        printf "%s:%d: cannot find the end of the function that starts here\n", file, open_line
        bad = 1
    }
    open_line = 0
    delete text
}
FNR == 1 { if (NR > 1) finish_file(); file = FILENAME }
{ text[FNR] = $0 }
open_line && $0 ~ /^[ \t]*\}[ \t]*$/ && indent($0) == open_indent {
    n = FNR - open_line + 1
    if (n > max) {
        printf "%s:%d: %s is %d lines long (at most %d)\n", FILENAME, open_line, open_name, n, max
        bad = 1
    }
    open_line = 0
    next
}
!open_line && $0 ~ /^[ \t]*\{[ \t]*$/ && FNR > 1 &&
        text[FNR - 1] ~ /\)[ \t]*((const|override|final|noexcept)[ \t]*)*$/ {
    open_indent = indent($0)
    start = FNR - 1
    while (start > 1 && indent(text[start]) > open_indent && text[start] !~ /^[ \t]*$/)
        start--
    open_line = start
    open_name = text[start]
    gsub(/\[\[[^]]*\]\]/, "", open_name)
    sub(/\(.*/, "", open_name)
    sub(/^[ \t]+/, "", open_name)
    n = split(open_name, word, /[ \t*&]+/)
    open_name = word[n]
}
END { finish_file(); exit bad }
' "$@" || {
    echo "function_length: split each function named above into named steps (or mend the layout it names)" >&2
    exit 1
}

#!/usr/bin/env bash
# Lays out the C and C++ sources as .clang-format says, or, with --check,
# changes nothing and fails naming every file it would change (the format
# stage of scripts/test.sh). The formatter's version is pinned: another
# version lays some lines out differently, and the check must give the same
# verdict on every machine.
# Usage: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

formatter=clang-format-14
need_packages format "$formatter"

check=0
case "${1:-}" in
"") ;;
--check) check=1 ;;
*) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# The sources git tracks; the fuzz corpora and test data are inputs, not code.
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -e '/corpus/' -e '^tests/data/')

if [ "$check" -eq 0 ]; then
    "$formatter" -i "${files[@]}"
    exit 0
fi

changed=()
for f in "${files[@]}"; do
    if ! "$formatter" --dry-run -Werror "$f" 2>/dev/null; then
        changed+=("$f")
    fi
done
if [ ${#changed[@]} -ne 0 ]; then
    printf '%s\n' "${changed[@]}" | sed 's/^/format: not laid out as .clang-format says: /' >&2
    echo "format: run scripts/format.sh to lay them out, and commit that as a change of its own" >&2
    echo "check failed: every source laid out as .clang-format says"
    exit 1
fi
echo "check passed: every source laid out as .clang-format says (${#files[@]} files)"

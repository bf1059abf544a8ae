#!/bin/sh
# Every C++ source of the tree opens with its header comment, in the one
# layout. A .cpp with a header of its own beside it (X.cpp and X.h) begins
# with `/* see X.h */`, that header's comment being the module's; the `//`
# lines after it, if any, say what the file adds (what it owns, what it
# leaves to others, who calls it). Every other file, headers included,
# begins with a `//` block saying what it holds (a header's stands before
# its include guard). Every `/* see X.h */`, at the top or before a
# definition, names a header beside the file by its bare name.
# Prints each place that breaks the layout and what to change; exits 1 if
# there is any.
# Usage: scripts/source_layout.sh [DIR]
#   DIR: the tree to check, the source tree by default. The fixtures of
#   tests/data are left out: they break the layout on purpose.
set -u
cd "${1:-$(dirname "$0")/..}" || exit 1
bad=0
# The source folders only: a build directory inside the tree holds
# generated sources of other layouts.
folders=""
for d in client des kerberos platform redis wipe tools tests bench fuzz examples; do
    [ -d "$d" ] && folders="$folders $d"
done
for f in $(find $folders -path tests/data -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort); do
    first=$(head -n 1 "$f")
    dir=$(dirname "$f")
    own=${f%.cpp}.h
    if [ "${f%.cpp}" != "$f" ] && [ -f "$own" ]; then
        want="/* see ${own##*/} */"
        if [ "$first" != "$want" ]; then
            echo "$f: begin with \`$want\`, the pointer to the file's own header"
            bad=1
        fi
    else
        case $first in
        '// '*) ;;
        *)
            echo "$f: begin with a \`//\` block saying what the file holds"
            bad=1
            ;;
        esac
    fi
    grep -n -o '/\* *see [^*]* *\*/' "$f" | while IFS=: read -r line marker; do
        name=$(printf '%s\n' "$marker" | sed 's|^/\* *see *||; s| *\*/$||')
        case $name in
        */*)
            echo "$f:$line: \`$marker\` names a folder; write \`/* see ${name##*/} */\`, the header beside the file"
            ;;
        *)
            [ -f "$dir/$name" ] || echo "$f:$line: \`$marker\` names no header beside the file ($dir/$name)"
            ;;
        esac
    done | grep . && bad=1
done
exit $bad

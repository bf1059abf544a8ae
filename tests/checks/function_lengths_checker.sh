#!/bin/sh
# The function-length check itself (scripts/function_length.sh) measures as
# it says: a function of exactly 60 lines passes, one of 61 fails and is
# named, and a body whose end it cannot find fails instead of passing
# unmeasured.
# Usage: function_lengths_checker.sh CHECK FIXTURES
set -u
check=$1
data=$2
"$check" "$data/at_limit.cpp" || { echo 'a 60-line function was refused'; exit 1; }
out=$("$check" "$data/over_limit.cpp" 2>&1) && { echo 'a 61-line function passed'; exit 1; }
case $out in
*'over_limit is 61 lines long'*) ;;
*) printf 'not named: %s\n' "$out"; exit 1 ;;
esac
out=$("$check" "$data/no_end.cpp" 2>&1) && { echo 'a body without its end passed'; exit 1; }
case $out in
*'no_end.cpp:2: cannot find the end'*) ;;
*) printf 'not named: %s\n' "$out"; exit 1 ;;
esac

# No function of the product code is longer than 60 lines
# (scripts/function_length.sh), and the check itself measures as it says: a
# function of exactly 60 lines passes, one of 61 fails and is named, and a
# body whose end it cannot find fails instead of passing unmeasured.
add_test(NAME function_lengths COMMAND ${PROJECT_SOURCE_DIR}/scripts/function_length.sh)
add_test(NAME function_lengths_checker
  COMMAND sh -c "set -u; check=$0; data=$1; \
\"$check\" \"$data/at_limit.cpp\" || { echo 'a 60-line function was refused'; exit 1; }; \
out=$(\"$check\" \"$data/over_limit.cpp\" 2>&1) && { echo 'a 61-line function passed'; exit 1; }; \
case $out in *'over_limit is 61 lines long'*) ;; *) printf 'not named: %s\\n' \"$out\"; exit 1;; esac; \
out=$(\"$check\" \"$data/no_end.cpp\" 2>&1) && { echo 'a body without its end passed'; exit 1; }; \
case $out in *'no_end.cpp:2: cannot find the end'*) ;; *) printf 'not named: %s\\n' \"$out\"; exit 1;; esac"
    ${PROJECT_SOURCE_DIR}/scripts/function_length.sh ${PROJECT_SOURCE_DIR}/tests/data/lengths)

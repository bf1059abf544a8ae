# Every C++ source opens with its header comment in the one layout, and
# every `/* see X.h */` names the header beside it by its bare name
# (scripts/source_layout.sh); and the check itself passes a tree laid out so
# and names each of the four ways a tree of fixtures breaks the layout.
add_test(NAME source_layout COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/source_layout.sh ${PROJECT_SOURCE_DIR})
add_test(NAME source_layout_checker
  COMMAND sh -c "set -u; check=$0; data=$1; \
sh \"$check\" \"$data/good\" || { echo 'a tree in the layout was refused'; exit 1; }; \
out=$(sh \"$check\" \"$data/bad\" 2>&1) && { echo 'a tree out of the layout passed'; exit 1; }; \
for want in 'kerberos/mod.cpp: begin with `/* see mod.h */`' 'kerberos/mod.h: begin with a `//` block' \
  'kerberos/other.cpp:2: `/* see kerberos/mod.h */` names a folder' 'kerberos/other.cpp:4: `/* see gone.h */` names no header'; do \
  case $out in *\"$want\"*) ;; *) printf 'not named: %s\\nin: %s\\n' \"$want\" \"$out\"; exit 1;; esac; \
done"
    ${PROJECT_SOURCE_DIR}/scripts/source_layout.sh ${PROJECT_SOURCE_DIR}/tests/data/layout)

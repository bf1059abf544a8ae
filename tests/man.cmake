# Each manual page renders without a warning from man (skipped where man is
# missing). man reports warnings on standard error but exits 0, so the
# check is that nothing was said.
foreach(page IN ITEMS quendel-client.1 tktmgr.1 k4kdc.8 k4keyfile.8 quendeld.8)
  add_test(NAME man_${page}
    COMMAND sh -c "command -v man >/dev/null || exit 77; \
out=$(MANWIDTH=80 man --warnings -l \"$0\" 2>&1 >/dev/null); \
[ -z \"$out\" ] || { printf '%s\\n' \"$out\"; exit 1; }"
    ${PROJECT_SOURCE_DIR}/tools/man/${page})
  set_tests_properties(man_${page} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

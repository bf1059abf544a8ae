# Each manual page renders without a warning from man (skipped where man is
# missing). man reports warnings on standard error but exits 0, so the
# check is that nothing was said.
function(k4_man_render_test page)
  get_filename_component(name ${page} NAME)
  add_test(NAME man_${name}
    COMMAND sh -c "command -v man >/dev/null || exit 77; \
out=$(MANWIDTH=80 man --warnings -l \"$0\" 2>&1 >/dev/null); \
[ -z \"$out\" ] || { printf '%s\\n' \"$out\"; exit 1; }"
    ${page})
  set_tests_properties(man_${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

foreach(page IN ITEMS quendel-client.1 tktmgr.1 k4kdc.8 k4keyfile.8 quendeld.8)
  k4_man_render_test(${PROJECT_SOURCE_DIR}/tools/man/${page})
endforeach()

# The library's manual: every page, and every name libk4 exports on the NAME
# line of one of them (the package stage then asks man for each name).
if(TARGET k4)
  file(GLOB library_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/libk4/man/*.3k4)
  foreach(page IN LISTS library_pages)
    k4_man_render_test(${page})
  endforeach()
  add_test(NAME man_library_names
    COMMAND ${CMAKE_COMMAND} -DEXPORTS=${PROJECT_SOURCE_DIR}/libk4/k4.exports -DPAGES=${PROJECT_SOURCE_DIR}/libk4/man
            -P ${PROJECT_SOURCE_DIR}/libk4/man/check_names.cmake)
  # libk4redis's names too, whose page stands beside libk4's.
  add_test(NAME man_redis_library_names
    COMMAND ${CMAKE_COMMAND} -DEXPORTS=${PROJECT_SOURCE_DIR}/libk4/k4redis.exports
            -DPAGES=${PROJECT_SOURCE_DIR}/libk4/man -P ${PROJECT_SOURCE_DIR}/libk4/man/check_names.cmake)
endif()

# The house rules that shell scripts check, and the checks themselves
# (tests/checks/): every C++ source opens with its header comment in the
# one layout and every `/* see X.h */` names the header beside it by its
# bare name (scripts/source_layout.sh); no function of the product code is
# longer than 60 lines (scripts/function_length.sh); each manual page
# renders without a warning from man (skipped where man is missing).
set(checks ${CMAKE_CURRENT_SOURCE_DIR}/checks)
add_test(NAME source_layout COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/source_layout.sh ${PROJECT_SOURCE_DIR})
add_test(NAME source_layout_checker
         COMMAND sh ${checks}/source_layout_checker.sh ${PROJECT_SOURCE_DIR}/scripts/source_layout.sh
                 ${PROJECT_SOURCE_DIR}/tests/data/layout)
add_test(NAME function_lengths COMMAND ${PROJECT_SOURCE_DIR}/scripts/function_length.sh)
add_test(NAME function_lengths_checker
         COMMAND sh ${checks}/function_lengths_checker.sh ${PROJECT_SOURCE_DIR}/scripts/function_length.sh
                 ${PROJECT_SOURCE_DIR}/tests/data/lengths)

function(k4_man_render_test page)
  get_filename_component(name ${page} NAME)
  add_test(NAME man_${name} COMMAND sh ${checks}/man_render.sh ${page})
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

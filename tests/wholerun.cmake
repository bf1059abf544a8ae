# Whole runs of the client: under valgrind's memcheck, on a big-endian host
# (scripts/bigendian.sh), and the library's storage after each call. They
# need the peers, so a build without the tools (the cross build) has none.
if(TARGET k4testsupport AND K4_TOOLS)
  k4_test_program(wholerun_tests wholerun k4krb k4testsupport)
  find_program(K4_VALGRIND_PROGRAM valgrind)
  set(valgrind "${K4_VALGRIND_PROGRAM}")
  if(NOT K4_VALGRIND_PROGRAM)
    set(valgrind "")
  endif()
  target_compile_definitions(wholerun_tests PRIVATE K4_VALGRIND="${valgrind}")
  if(K4_SANITIZE)
    target_compile_definitions(wholerun_tests PRIVATE K4_SANITIZED=1)
  endif()
endif()

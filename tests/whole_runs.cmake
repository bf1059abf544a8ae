# Whole runs of the client: under valgrind's memcheck, on a big-endian host
# (scripts/bigendian.sh), and the library's storage after each call. In the
# cross build they run with the native peers beside them (bigendian.sh puts
# them there), and the memcheck cases are skipped: valgrind runs only
# programs of the host.
if(TARGET k4testsupport)
  k4_test_program(whole_runs_tests whole_runs k4krb k4testsupport)
  set(valgrind "")
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(K4_VALGRIND_PROGRAM valgrind)
    if(K4_VALGRIND_PROGRAM)
      set(valgrind "${K4_VALGRIND_PROGRAM}")
    endif()
  endif()
  target_compile_definitions(whole_runs_tests_objects PRIVATE K4_VALGRIND="${valgrind}")
  if(K4_SANITIZE)
    target_compile_definitions(whole_runs_tests_objects PRIVATE K4_SANITIZED=1)
  endif()
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(whole_runs_tests_objects PRIVATE K4_CROSS_BUILD=1)
  endif()
endif()

# Every program's --version against the version debian/changelog gives the
# packages. The example server is built with libk4, which sanitizer builds
# leave out; the peers and the key file tool need OpenSSL.
k4_test_program(version_tests version k4testsupport)
if(TARGET version_tests)
  foreach(program IN ITEMS k4kdc k4keyfile quendeld k4-hello-server)
    if(TARGET ${program})
      string(REPLACE "-" "_" flag ${program})
      string(TOUPPER ${flag} flag)
      target_compile_definitions(version_tests_objects PRIVATE K4_HAVE_${flag}=1)
    endif()
  endforeach()
endif()

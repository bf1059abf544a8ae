# The test peers: codecs, key file, password-to-key, the KDC's and the
# server's protocol cores, and the running programs on loopback.
if(TARGET k4kdc_core AND TARGET quendeld_core)
  k4_test_program(peers_tests peers k4kdc_core quendeld_core k4testsupport)
  if(TARGET peers_tests)
    add_dependencies(peers_tests k4kdc quendeld)
    # The example server is built with libk4, which sanitizer builds leave out.
    if(TARGET k4-hello-server)
      target_compile_definitions(peers_tests_objects PRIVATE K4_EXAMPLE_SERVER=1)
    endif()
  endif()
endif()

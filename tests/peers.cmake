# The test peers: codecs, key file, password-to-key, the KDC's and the
# server's protocol cores, and the running programs on loopback.
if(TARGET k4kdc_core AND TARGET quendeld_core)
  k4_test_program(peers_tests peers k4kdc_core quendeld_core k4testsupport)
  if(TARGET peers_tests)
    add_dependencies(peers_tests k4kdc quendeld)
  endif()
endif()

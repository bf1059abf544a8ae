if(TARGET k4testsupport)
  k4_test_program(client_tests client k4krb k4testsupport)
endif()

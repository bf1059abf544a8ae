k4_test_program(kdcx_tests kdcx k4krb k4testsupport)

k4_test_program(msgs_tests msgs k4krb)

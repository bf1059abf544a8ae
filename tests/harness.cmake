# The end-to-end harness of tests/support on its own, with shell scripts
# standing in for the peers.
k4_test_program(harness_tests harness k4krb k4testsupport)

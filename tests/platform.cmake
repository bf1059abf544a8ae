# The platform layer's own tests: the sockets, the name service and its
# tables, and its interface after the host's headers. Nothing of the
# Kerberos library is linked.
k4_test_program(platform_tests platform k4platform k4testsupport)

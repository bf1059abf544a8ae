# The wipe's tests: the leaf alone, nothing of the platform or the library.
k4_test_program(wipe_tests wipe k4wipe)

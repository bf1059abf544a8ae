# The DES library's tests; OpenSSL's libcrypto DES is the reference they
# compare against, never a dependency of the library itself.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
k4_test_program(des_tests des k4des OpenSSL::Crypto)
if(TARGET des_tests)
  target_compile_definitions(des_tests PRIVATE OPENSSL_SUPPRESS_DEPRECATED)
endif()

# The DES library's tests. Those in des/ need nothing but the library, so
# they also run on the big-endian cross build; those in des/openssl/ compare
# with OpenSSL's libcrypto DES, a test dependency only, where it exists.
k4_test_program(des_tests des k4des)
find_package(OpenSSL COMPONENTS Crypto)
if(OpenSSL_FOUND)
  k4_test_program(des_openssl_tests des/openssl k4des OpenSSL::Crypto)
  target_compile_definitions(des_openssl_tests_objects PRIVATE OPENSSL_SUPPRESS_DEPRECATED)
endif()

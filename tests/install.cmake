# The installed library as another project sees it. The tree is installed
# into a prefix that is then moved (nothing may depend on where it was
# installed); the installed headers each compile alone in C++17 and C++20;
# the shared library exports exactly libk4/k4.exports; examples/k4-hello and
# examples/k4-hello-server are built against the prefix through pkg-config
# and through find_package(K4) (shared and static) and every build runs end
# to end against k4kdc and quendeld, and against each other. Not in sanitizer or cross builds, which build no libk4 or cannot
# run what they build. Also: quendel-client loads no shared library but the
# C library.
if(NOT CMAKE_CROSSCOMPILING AND NOT K4_SANITIZE AND TARGET quendel-client)
  add_test(NAME quendel_client_loads_only_libc
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/installed.sh ldd $<TARGET_FILE:quendel-client>)
endif()

if(TARGET k4 AND TARGET k4testsupport AND TARGET k4kdc AND TARGET quendeld)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/installed)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/install/installed.sh)
  # What every step of the script needs: where things are and which compiler.
  set(where ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${root} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_CXX_COMPILER})

  add_test(NAME install_moved_prefix COMMAND ${script} install ${where})
  set_tests_properties(install_moved_prefix PROPERTIES FIXTURES_SETUP k4_prefix)
  set(example_steps example_pkgconfig example_cmake example_cmake_static server_pkgconfig server_cmake
                    server_cmake_static)
  foreach(step IN ITEMS headers symbols ${example_steps})
    add_test(NAME install_${step} COMMAND ${script} ${step} ${where} ${K4_EXPORTS_FILE})
    set_tests_properties(install_${step} PROPERTIES FIXTURES_REQUIRED k4_prefix)
  endforeach()
  if(TARGET k4redis_shared)
    add_test(NAME install_redis_symbols COMMAND ${script} redis_symbols ${where} ${K4REDIS_EXPORTS_FILE})
    set_tests_properties(install_redis_symbols PROPERTIES FIXTURES_REQUIRED k4_prefix)
  endif()
  list(TRANSFORM example_steps PREPEND install_)
  set_tests_properties(${example_steps} PROPERTIES FIXTURES_SETUP k4_examples)

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/install/*.cpp)
  add_executable(install_tests ${sources})
  target_link_libraries(install_tests PRIVATE k4krb k4testsupport GTest::gtest GTest::gtest_main)
  add_dependencies(install_tests k4_test_peers)
  target_compile_definitions(install_tests PRIVATE K4_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
                                                   K4_EXAMPLES_DIR="${root}")
  gtest_discover_tests(install_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED k4_examples)
endif()

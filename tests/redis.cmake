# The replay cache that servers on several hosts share in Redis, where
# hiredis is found (redis/CMakeLists.txt): the library against a real
# redis-server (tests/redis); and a farm of example servers on it
# (tests/farm), where the example server is built (not in sanitizer builds,
# which build no libk4).
if(TARGET k4redis AND TARGET k4testsupport)
  k4_test_program(redis_tests redis k4redis k4krb k4testsupport)
  if(TARGET k4-hello-server)
    k4_test_program(farm_tests farm k4krb k4testsupport)
    add_dependencies(farm_tests k4-hello-server)
  endif()
endif()

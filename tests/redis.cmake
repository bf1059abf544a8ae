# The replay cache that servers on several hosts share in Redis: the
# library against a real redis-server (tests/redis), where hiredis is found
# (redis/CMakeLists.txt).
if(TARGET k4redis AND TARGET k4testsupport)
  k4_test_program(redis_tests redis k4redis k4krb k4testsupport)
endif()

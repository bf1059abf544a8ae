# find_package(K4): the imported targets K4::k4 (the shared library) and
# K4::k4_static (the static archive), each with the include directory of
# <k4/krb.h> and <k4/des.h> and C++17 as the least standard.
include("${CMAKE_CURRENT_LIST_DIR}/K4Targets.cmake")
# With libk4redis installed beside it (Debian: libk4redis-dev), also
# K4::k4redis and K4::k4redis_static, the replay cache in Redis of
# <k4/redis_cache.h>; K4_k4redis_FOUND says whether they are there.
include("${CMAKE_CURRENT_LIST_DIR}/K4RedisTargets.cmake" OPTIONAL RESULT_VARIABLE K4_k4redis_FOUND)

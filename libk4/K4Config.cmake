# find_package(K4): the imported targets K4::k4 (the shared library) and
# K4::k4_static (the static archive), each with the include directory of
# <k4/krb.h> and <k4/des.h> and C++17 as the least standard.
include("${CMAKE_CURRENT_LIST_DIR}/K4Targets.cmake")

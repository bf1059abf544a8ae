# libk4redis, included by libk4/CMakeLists.txt where redis/ built k4redis
# (see there): the shared library and the archive, their export list and
# package files. Needs that file's k4_objects, k4_static, k4_version_script,
# the public include directory and K4_PC_PREFIX_FROM_PCDIR.
get_target_property(redis_sources k4redis SOURCES)
list(TRANSFORM redis_sources PREPEND ${PROJECT_SOURCE_DIR}/redis/ REGEX "^[^/]")
add_library(k4redis_objects OBJECT ${redis_sources})
target_include_directories(k4redis_objects PRIVATE ${PROJECT_SOURCE_DIR} ${K4_HIREDIS_INCLUDE_DIR})
set_target_properties(k4redis_objects PROPERTIES POSITION_INDEPENDENT_CODE ON VISIBILITY_INLINES_HIDDEN ON)

set(redis_version_script ${CMAKE_CURRENT_BINARY_DIR}/k4redis.map)
k4_version_script(${CMAKE_CURRENT_SOURCE_DIR}/k4redis.exports K4REDIS_${K4_SOVERSION} ${redis_version_script})
set(K4REDIS_EXPORTS_FILE ${CMAKE_CURRENT_SOURCE_DIR}/k4redis.exports PARENT_SCOPE)

add_library(k4redis_shared SHARED $<TARGET_OBJECTS:k4redis_objects> $<TARGET_OBJECTS:k4_objects>)
set_target_properties(k4redis_shared PROPERTIES OUTPUT_NAME k4redis EXPORT_NAME k4redis VERSION ${K4_VERSION}
                                                SOVERSION ${K4_SOVERSION} LINK_DEPENDS ${redis_version_script})
target_link_libraries(k4redis_shared PRIVATE ${K4_HIREDIS_LIBRARY})
target_link_options(k4redis_shared PRIVATE "LINKER:--version-script=${redis_version_script}" "LINKER:--no-undefined"
                    "LINKER:--as-needed" "LINKER:--gc-sections")
if(K4_LINKER_BIND_NOW)
  target_link_options(k4redis_shared PRIVATE "LINKER:-z,now")
endif()
add_library(k4redis_static STATIC $<TARGET_OBJECTS:k4redis_objects>)
set_target_properties(k4redis_static PROPERTIES OUTPUT_NAME k4redis EXPORT_NAME k4redis_static)
target_link_libraries(k4redis_static INTERFACE k4_static $<BUILD_INTERFACE:${K4_HIREDIS_LIBRARY}>
                                               $<INSTALL_INTERFACE:hiredis>)
# The shared one brings libk4's headers and links libk4 for the program's
# own calls into it.
target_link_libraries(k4redis_shared INTERFACE k4)
foreach(library IN ITEMS k4redis_shared k4redis_static)
  target_include_directories(${library} INTERFACE $<BUILD_INTERFACE:${K4_PUBLIC_INCLUDE_DIR}>
                                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${library} INTERFACE cxx_std_17)
endforeach()

install(TARGETS k4redis_shared k4redis_static EXPORT K4RedisTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT K4RedisTargets NAMESPACE K4:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/K4)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/k4redis.pc.in ${CMAKE_CURRENT_BINARY_DIR}/k4redis.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/k4redis.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

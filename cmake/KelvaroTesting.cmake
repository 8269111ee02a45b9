# Test build of the library and the helper that registers a test program.
#
# kelvaro_testlib holds the same objects as the library, except that the
# utilities are compiled with KVR_TEST_HOOKS: allocation counting and forced
# allocation failures (Kelvaroconfig/Test/kvr_testing.h) exist only there.

find_package(GTest REQUIRED)
include(GoogleTest)

set(KELVARO_TEST_OBJECTS "")
foreach(t IN LISTS KELVARO_COMPONENTS)
  if(t STREQUAL "kelvaro_kvr")
    list(APPEND KELVARO_TEST_OBJECTS $<TARGET_OBJECTS:kelvaro_kvr_t>)
  else()
    list(APPEND KELVARO_TEST_OBJECTS $<TARGET_OBJECTS:${t}>)
  endif()
endforeach()
add_library(kelvaro_testlib STATIC ${KELVARO_TEST_OBJECTS})
target_link_libraries(kelvaro_testlib PUBLIC kelvaro_deps)
target_include_directories(kelvaro_testlib PUBLIC
  ${KELVARO_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/Kelvaroconfig/Test)

# kelvaro_add_test(NAME SOURCES ... [COMPONENTS ...]): a GoogleTest program.
# It links the utilities with their test hooks and the object libraries of the
# listed components (for example kelvaro_zembrol), so a test builds against
# only what it needs; without COMPONENTS it links the whole test library.  The
# component's Source directory is on its include path, so tests can reach
# internal headers.
function(kelvaro_add_test name)
  cmake_parse_arguments(K "" "" "SOURCES;COMPONENTS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                             ${CMAKE_CURRENT_SOURCE_DIR}/../Source
                             ${CMAKE_SOURCE_DIR}/Kelvaroconfig/Test)
  if(K_COMPONENTS)
    target_link_libraries(${name} PRIVATE ${K_COMPONENTS} kelvaro_kvr_t kelvaro_deps)
  else()
    target_link_libraries(${name} PRIVATE kelvaro_testlib)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "OPENBLAS_NUM_THREADS=1")
endfunction()

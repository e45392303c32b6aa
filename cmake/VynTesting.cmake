# vyn_add_test(NAME name SOURCES ... [LIBS ...] [TIMEOUT seconds] [LABELS ...])
# Builds one GoogleTest program and registers it with CTest under a time limit,
# so that a test that hangs fails instead of stalling the run.
include(GoogleTest)

function(vyn_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  vyn_set_warnings(${T_NAME})
  if(CMAKE_CROSSCOMPILING)
    # Cross-built tests are run by the platform's own test script.
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# vyn_add_test(NAME name SOURCES ... [LIBS ...] [TIMEOUT seconds] [LABELS ...])
# Builds one GoogleTest program and registers it with CTest under a time limit,
# so that a test that hangs fails instead of stalling the run.
# A cross build registers its tests only when an emulator can run them
# (CMAKE_CROSSCOMPILING_EMULATOR); they then get VYN_EMULATOR_TIMEOUT_FACTOR times the
# time limit and the environment in VYN_EMULATOR_ENVIRONMENT.
include(GoogleTest)

function(vyn_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  vyn_set_warnings(${T_NAME})
  vyn_register_test(NAME ${T_NAME} COMMAND ${T_NAME} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS})
endfunction()

# vyn_register_test(NAME name COMMAND target-or-program args... [TIMEOUT s] [LABELS ...])
# Registers a test command with the same time limit and emulator rules as vyn_add_test.
# add_test itself puts the emulator in front of a target of the cross build.
function(vyn_register_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      return()
    endif()
    if(VYN_EMULATOR_TIMEOUT_FACTOR)
      math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${VYN_EMULATOR_TIMEOUT_FACTOR}")
    endif()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(CMAKE_CROSSCOMPILING AND VYN_EMULATOR_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${VYN_EMULATOR_ENVIRONMENT}")
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Warnings are set per target so third-party code we compile never trips -Werror.
function(pushdesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PUSHDESK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A GoogleTest executable registered with CTest; tests are listed when CTest runs, so
# building never executes test code. The offscreen Qt platform comes from the test
# presets: gtest_discover_tests splits a list of variables given here.
function(pushdesk_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  pushdesk_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "PUSHDESK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# The suite's test names are the same from one build of a commit to the
# next: a parameterised test whose parameter has no printer is named by
# the parameter's bytes, pointers among them.
#
#   cmake -DTESTS=build/tests/sheerdot_tests -P tests/check_test_names.cmake
execute_process(COMMAND "${TESTS}" --gtest_list_tests OUTPUT_VARIABLE listed RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TESTS} --gtest_list_tests failed: ${result}")
endif()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" unstable "${listed}")
if(unstable)
  list(JOIN unstable "\n" shown)
  message(FATAL_ERROR "tests named by the bytes of their parameter, which change between builds:\n${shown}")
endif()

# Run after a browser test program is linked: writes how many tests it
# holds (its --gtest_list_tests) to OUT, for its shards (browser_shards.cmake).
execute_process(COMMAND ${PROGRAM} --gtest_list_tests OUTPUT_VARIABLE listed RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${result}")
endif()
# Suites start a line; their tests are indented.
string(REGEX MATCHALL "\n  [^ \n]" tests "\n${listed}")
list(LENGTH tests count)
file(WRITE ${OUT}.new "set(tests ${count})\n")
file(RENAME ${OUT}.new ${OUT})

# Run after a browser test program is linked: writes the full names of the
# tests it holds (its --gtest_list_tests) to OUT, for its shards
# (browser_shards.cmake).
execute_process(COMMAND ${PROGRAM} --gtest_list_tests OUTPUT_VARIABLE listed RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${result}")
endif()
# Suites start a line ("Suite." or "Prefix/Suite."); their tests are
# indented; a parameter's value follows as a comment, which may hold any
# character: it is left out first.
string(REGEX REPLACE "  #[^\n]*" "" listed "${listed}")
string(REPLACE ";" "" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
set(names "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    list(APPEND names "${suite}${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ]+\\.)")
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE ${OUT}.new "set(tests \"${names}\")\n")
file(RENAME ${OUT}.new ${OUT})

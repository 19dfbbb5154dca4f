# Read by ctest: registers a browser test program as shards, each running
# the program once on a part of its tests (GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX), so that they share the browser the program starts;
# a test named in `alone` runs in a process of its own instead, as an
# entry named after it.
# Set by the caller: name, program, count_file, alone (full test names),
# seconds (a test's typical time), timeout (a test's), processors. Enough
# shards that one takes about a minute: a longer one would end the run
# alone.
if(NOT EXISTS "${count_file}")
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
  return()
endif()
include("${count_file}")
set(shared_tests ${tests})
set(filter "")
foreach(test IN LISTS alone)
  list(FIND tests ${test} at)
  if(at LESS 0)
    # A renamed test: its entry would run nothing and pass.
    add_test(${name}_HAS_NO_${test} ${name}_HAS_NO_${test})
    continue()
  endif()
  list(REMOVE_ITEM shared_tests ${test})
  string(APPEND filter ":${test}")
  add_test(${test} ${program})
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "GTEST_FILTER=${test}"
    TIMEOUT ${timeout} COST ${seconds} PROCESSORS ${processors} RESOURCE_GROUPS browser:1)
endforeach()
list(LENGTH shared_tests count)
if(count EQUAL 0)
  return()
endif()
math(EXPR shards "(${count} * ${seconds} + 59) / 60")
if(shards GREATER count)
  set(shards ${count})
endif()
math(EXPR last "${shards} - 1")
foreach(i RANGE ${last})
  # gtest deals the tests out in turn: shard i gets every shards-th from i.
  math(EXPR held "(${count} - ${i} + ${shards} - 1) / ${shards}")
  math(EXPR cost "${held} * ${seconds}")
  math(EXPR bound "${held} * ${timeout}")
  set(environment GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${i})
  if(filter)
    string(SUBSTRING "${filter}" 1 -1 others)
    list(APPEND environment GTEST_FILTER=-${others})
  endif()
  add_test(${name}.shard-${i} ${program})
  set_tests_properties(${name}.shard-${i} PROPERTIES
    ENVIRONMENT "${environment}"
    TIMEOUT ${bound} COST ${cost} PROCESSORS ${processors} RESOURCE_GROUPS browser:1)
endforeach()

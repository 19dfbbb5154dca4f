# Read by ctest: registers a browser test program as shards, each running
# the program once on a part of its tests (GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX), so that they share the browser the program starts.
# Set by the caller: name, program, count_file, seconds (a test's typical
# time), timeout (a test's), processors. Enough shards that one takes about
# a minute: a longer one would end the run alone.
if(NOT EXISTS "${count_file}")
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
  return()
endif()
include("${count_file}")
math(EXPR shards "(${tests} * ${seconds} + 59) / 60")
if(shards GREATER tests)
  set(shards ${tests})
endif()
if(shards LESS 1)
  set(shards 1)
endif()
math(EXPR last "${shards} - 1")
foreach(i RANGE ${last})
  # gtest deals the tests out in turn: shard i gets every shards-th from i.
  math(EXPR held "(${tests} - ${i} + ${shards} - 1) / ${shards}")
  math(EXPR cost "${held} * ${seconds}")
  math(EXPR bound "${held} * ${timeout}")
  add_test(${name}.shard-${i} ${program})
  set_tests_properties(${name}.shard-${i} PROPERTIES
    ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}"
    TIMEOUT ${bound} COST ${cost} PROCESSORS ${processors} RESOURCE_GROUPS browser:1)
endforeach()

# Brief runs of the load tool against the baseline relay, Redis and the
# headless server: that every load finishes with whole results, never how fast.
get_property(bench_smoke_added GLOBAL PROPERTY PARLAN_BENCH_SMOKE_ADDED)
if(NOT bench_smoke_added AND TARGET parlan-load AND TARGET parlan-baseline)
  set_property(GLOBAL PROPERTY PARLAN_BENCH_SMOKE_ADDED TRUE)
  set(bench_smoke ${CMAKE_CURRENT_LIST_DIR}/smoke.sh)
  add_test(NAME bench_smoke_baseline
           COMMAND ${bench_smoke} $<TARGET_FILE:parlan-load> baseline $<TARGET_FILE:parlan-baseline>)
  set(bench_smoke_tests bench_smoke_baseline)
  find_program(REDIS_SERVER redis-server)
  if(REDIS_SERVER)
    add_test(NAME bench_smoke_redis COMMAND ${bench_smoke} $<TARGET_FILE:parlan-load> redis)
    list(APPEND bench_smoke_tests bench_smoke_redis)
  endif()
  if(TARGET parlan-serverd)
    add_test(NAME bench_smoke_daemon
             COMMAND ${bench_smoke} $<TARGET_FILE:parlan-load> daemon $<TARGET_FILE:parlan-serverd>)
    list(APPEND bench_smoke_tests bench_smoke_daemon)
  endif()
  set_tests_properties(${bench_smoke_tests} PROPERTIES TIMEOUT 120 LABELS bench)

  # The load tool's framing and statistics, which every figure rests on.
  add_executable(bench_payload_test ${CMAKE_CURRENT_LIST_DIR}/payload_test.cpp
                 ${PROJECT_SOURCE_DIR}/bench/load/Payload.cpp
                 ${PROJECT_SOURCE_DIR}/bench/load/Stats.cpp)
  target_include_directories(bench_payload_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_payload_test PRIVATE GTest::gtest_main)
  add_test(NAME bench_payload_test COMMAND bench_payload_test)
  set_tests_properties(bench_payload_test PROPERTIES TIMEOUT 60 LABELS bench)
endif()

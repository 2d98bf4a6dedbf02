# Robustness of the headless server under load, floods, stalls, resets and a
# low descriptor limit. Loopback only; each test is bounded by its own deadlines.
if(TARGET parlan-serverd)
  add_executable(robust_tests
    ${CMAKE_CURRENT_LIST_DIR}/ChatTrail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChurnTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DaemonProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileLimitTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FloodTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Peer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResetTest.cpp)
  target_include_directories(robust_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(robust_tests PRIVATE PARLAN_SERVERD="$<TARGET_FILE:parlan-serverd>")
  if(PARLAN_SANITIZE)
    target_compile_definitions(robust_tests PRIVATE PARLAN_ROBUST_SANITIZED)
  endif()
  target_link_libraries(robust_tests PRIVATE GTest::gtest_main)
  add_dependencies(robust_tests parlan-serverd)
  gtest_discover_tests(robust_tests DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS robust TIMEOUT 120)
endif()

if(TARGET parlan-serverd)
  add_executable(daemon_e2e_tests
    ${CMAKE_CURRENT_LIST_DIR}/DaemonTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChatPeer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerProcess.cpp)
  target_include_directories(daemon_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(daemon_e2e_tests PRIVATE PARLAN_SERVERD="$<TARGET_FILE:parlan-serverd>")
  target_link_libraries(daemon_e2e_tests PRIVATE GTest::gtest_main)
  add_dependencies(daemon_e2e_tests parlan-serverd)
  gtest_discover_tests(daemon_e2e_tests NO_PRETTY_VALUES PROPERTIES TIMEOUT 60)
endif()

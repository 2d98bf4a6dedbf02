if(TARGET parlan_relay)
  add_executable(relay_tests
    ${CMAKE_CURRENT_LIST_DIR}/ProtocolTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RelayTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CollationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextTest.cpp)
  target_link_libraries(relay_tests PRIVATE parlan_relay GTest::gtest_main)
  gtest_discover_tests(relay_tests NO_PRETTY_VALUES)
endif()

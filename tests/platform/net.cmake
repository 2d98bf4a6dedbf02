add_executable(test_server_socket
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketEventsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketSendTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketOpenCloseTest.cpp)
target_link_libraries(test_server_socket PRIVATE parlan_net GTest::gmock GTest::gtest_main)
gtest_discover_tests(test_server_socket DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)

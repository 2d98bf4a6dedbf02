add_executable(test_server_socket
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketBatchTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketEventsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketSendTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketOpenCloseTest.cpp)
target_link_libraries(test_server_socket PRIVATE parlan_net GTest::gmock GTest::gtest_main)
gtest_discover_tests(test_server_socket DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
# Once more over the plain send path, which is what runs where io_uring is refused.
gtest_discover_tests(test_server_socket DISCOVERY_TIMEOUT 30 TEST_SUFFIX .plain
                     PROPERTIES TIMEOUT 60 ENVIRONMENT PARLAN_NO_URING=1)

# The terminal chat client: its units, the program against a scripted loopback
# server, and two clients talking through the real headless server.
add_executable(client_units_test
  ${CMAKE_CURRENT_LIST_DIR}/ArgumentsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplayTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FramingTest.cpp)
target_link_libraries(client_units_test PRIVATE parlan_client GTest::gtest_main)
gtest_discover_tests(client_units_test)

add_library(client_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedServer.cpp)
target_link_libraries(client_test_support PUBLIC parlan_client)

add_executable(client_program_test ${CMAKE_CURRENT_LIST_DIR}/ChatClientTest.cpp)
target_link_libraries(client_program_test PRIVATE client_test_support GTest::gtest_main)
target_compile_definitions(client_program_test PRIVATE PARLAN_CHAT_PATH="$<TARGET_FILE:parlan-chat>")
add_dependencies(client_program_test parlan-chat)
gtest_discover_tests(client_program_test PROPERTIES TIMEOUT 60)

# The headless server arrives with the listener; until then this part waits.
if(TARGET parlan-serverd)
  add_executable(client_server_test ${CMAKE_CURRENT_LIST_DIR}/ChatWithServerTest.cpp)
  target_link_libraries(client_server_test PRIVATE client_test_support GTest::gtest_main)
  target_compile_definitions(client_server_test PRIVATE
    PARLAN_CHAT_PATH="$<TARGET_FILE:parlan-chat>"
    PARLAN_SERVERD_PATH="$<TARGET_FILE:parlan-serverd>")
  add_dependencies(client_server_test parlan-chat parlan-serverd)
  gtest_discover_tests(client_server_test PROPERTIES TIMEOUT 120)
endif()

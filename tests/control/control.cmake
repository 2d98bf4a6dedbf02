# parlan_control needs the listener, which links in parlan_net.
if(TARGET parlan_control AND TARGET parlan_net)
  add_executable(control_tests
    ${CMAKE_CURRENT_LIST_DIR}/SettingsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LifecycleTest.cpp)
  target_link_libraries(control_tests PRIVATE parlan_control GTest::gtest_main)
  target_compile_definitions(control_tests PRIVATE
    PARLAN_TEST_BINARY_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  gtest_discover_tests(control_tests)
endif()

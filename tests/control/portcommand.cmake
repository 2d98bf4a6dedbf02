# The port command over prepared dialog answers and a temporary settings file.
if(TARGET parlan_control AND TARGET parlan_ini)
  add_executable(portcommand_tests ${CMAKE_CURRENT_LIST_DIR}/portcommand_test.cpp)
  target_link_libraries(portcommand_tests PRIVATE parlan_control GTest::gtest_main)
  gtest_discover_tests(portcommand_tests)
endif()

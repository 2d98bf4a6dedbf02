# The state log view under bursts of entries, offscreen.
if(TARGET parlan_app)
  add_executable(statelog_view_test ${CMAKE_CURRENT_LIST_DIR}/statelog_view_test.cpp)
  set_target_properties(statelog_view_test PROPERTIES AUTOMOC ON)
  target_link_libraries(statelog_view_test PRIVATE parlan_app Qt6::Test)
  add_test(NAME statelog_view_test COMMAND statelog_view_test)
  set_tests_properties(statelog_view_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endif()

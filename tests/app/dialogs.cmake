# The operator's dialogs, driven offscreen with Qt Test.
if(TARGET parlan_dialogs)
  add_executable(dialogs_input_test ${CMAKE_CURRENT_LIST_DIR}/dialogs_input_test.cpp)
  set_target_properties(dialogs_input_test PROPERTIES AUTOMOC ON)
  target_link_libraries(dialogs_input_test PRIVATE parlan_dialogs Qt6::Test)
  add_test(NAME dialogs_input_test COMMAND dialogs_input_test)
  set_tests_properties(dialogs_input_test PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endif()

# The operator's dialogs, driven offscreen with Qt Test.
if(TARGET parlan_dialogs)
  add_executable(dialogs_input_test ${CMAKE_CURRENT_LIST_DIR}/dialogs_input_test.cpp)
  set_target_properties(dialogs_input_test PROPERTIES AUTOMOC ON)
  target_link_libraries(dialogs_input_test PRIVATE parlan_dialogs Qt6::Test)
  add_test(NAME dialogs_input_test COMMAND dialogs_input_test)
  set_tests_properties(dialogs_input_test PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endif()

if(TARGET parlan_dialogs AND TARGET parlan_net AND TARGET parlan_relay)
  add_executable(dialogs_about_test
    ${CMAKE_CURRENT_LIST_DIR}/dialogs_about_test.cpp
    ${PROJECT_SOURCE_DIR}/app/Unit2.cpp)
  set_target_properties(dialogs_about_test PROPERTIES AUTOMOC ON)
  target_link_libraries(dialogs_about_test PRIVATE
    parlan_dialogs parlan_version parlan_net parlan_relay Qt6::Network Qt6::Test)
  add_test(NAME dialogs_about_test COMMAND dialogs_about_test)
  set_tests_properties(dialogs_about_test PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endif()

if(TARGET parlan_dialogs AND TARGET parlan_control)
  add_executable(dialogs_portsetting_test
    ${CMAKE_CURRENT_LIST_DIR}/dialogs_portsetting_test.cpp
    ${PROJECT_SOURCE_DIR}/app/PortSetting.cpp)
  set_target_properties(dialogs_portsetting_test PROPERTIES AUTOMOC ON)
  target_link_libraries(dialogs_portsetting_test PRIVATE parlan_dialogs parlan_control Qt6::Test)
  add_test(NAME dialogs_portsetting_test COMMAND dialogs_portsetting_test)
  set_tests_properties(dialogs_portsetting_test PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endif()

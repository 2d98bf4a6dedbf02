# The operator's window, driven offscreen with Qt Test, and its version record.
if(TARGET parlan_app)
  foreach(test window_form_test window_server_test window_error_test)
    add_executable(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
    set_target_properties(${test} PROPERTIES AUTOMOC ON)
    target_link_libraries(${test} PRIVATE parlan_app Qt6::Test)
    add_test(NAME ${test} COMMAND ${test})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  endforeach()
endif()

if(TARGET parlan-server)
  add_test(NAME window_version_record
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_version_record.sh $<TARGET_FILE:parlan-server>)
  set_tests_properties(window_version_record PROPERTIES TIMEOUT 30)
endif()

# The window program under Xvfb, driven with xdotool.
if(TARGET parlan-server)
  add_test(NAME window_e2e
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_e2e.sh $<TARGET_FILE:parlan-server> ${CMAKE_BINARY_DIR})
  set_tests_properties(window_e2e PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

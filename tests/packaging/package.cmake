add_test(NAME package_contents
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_package.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_contents PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

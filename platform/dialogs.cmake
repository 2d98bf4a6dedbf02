# The modal dialogs of the port command and the shell's link hand-off.
add_library(parlan_dialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/InputBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenCentre.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Shell.cpp)
target_include_directories(parlan_dialogs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(parlan_dialogs PUBLIC Qt6::Widgets)

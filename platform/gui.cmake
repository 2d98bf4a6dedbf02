add_library(parlan_platform_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorReport.cpp)
target_include_directories(parlan_platform_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(parlan_platform_gui PUBLIC Qt6::Widgets)

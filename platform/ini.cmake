add_library(parlan_ini STATIC ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/AtomicFile.cpp)
target_include_directories(parlan_ini PUBLIC ${PROJECT_SOURCE_DIR})

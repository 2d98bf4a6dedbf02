# parlan_net: the TCP listener (no Qt).
add_library(parlan_net STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ClientSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpenFileLimit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SendBatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerSocketEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketError.cpp)
target_include_directories(parlan_net PUBLIC ${PROJECT_SOURCE_DIR})

# io_uring for batched sends (Debian's liburing-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBURING REQUIRED IMPORTED_TARGET liburing)
target_link_libraries(parlan_net PRIVATE PkgConfig::LIBURING)

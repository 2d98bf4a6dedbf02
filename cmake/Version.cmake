# The version record: every entry lives here and nowhere else. The Linux
# binaries carry it as a readable note section; a Windows build gets it as a
# VERSIONINFO resource made from the same values.
set(PARLAN_FILE_VERSION "1.0.0.0")
set(PARLAN_PRODUCT_VERSION "1.0.0.0")
set(PARLAN_COMPANY_NAME "Tobel Soft")
set(PARLAN_FILE_DESCRIPTION "Tobel Parlan 1.0 - Server")
set(PARLAN_PRODUCT_NAME "Tobel Parlan 1.0")
set(PARLAN_LANGUAGE_ID "0x0419")
set(PARLAN_CODE_PAGE "0x04E3")
set(PARLAN_STRING_BLOCK "041904E3")
set(PARLAN_FILE_FLAGS_MASK "0x3F")

string(REPLACE "." "," PARLAN_FILE_VERSION_COMMAS "${PARLAN_FILE_VERSION}")
string(REPLACE "." "," PARLAN_PRODUCT_VERSION_COMMAS "${PARLAN_PRODUCT_VERSION}")

set(PARLAN_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ParlanVersion.h.in ${PARLAN_VERSION_DIR}/ParlanVersion.h @ONLY)
# An executable lists this source among its own (not through a library, whose
# unreferenced objects the linker would drop) to carry the record.
if(WIN32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ParlanVersion.rc.in ${PARLAN_VERSION_DIR}/ParlanVersion.rc @ONLY)
  set(PARLAN_VERSION_RECORD_SOURCE ${PARLAN_VERSION_DIR}/ParlanVersion.rc)
else()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ParlanVersionRecord.cpp.in
                 ${PARLAN_VERSION_DIR}/ParlanVersionRecord.cpp @ONLY)
  set(PARLAN_VERSION_RECORD_SOURCE ${PARLAN_VERSION_DIR}/ParlanVersionRecord.cpp)
endif()
add_library(parlan_version INTERFACE)
target_include_directories(parlan_version INTERFACE ${PARLAN_VERSION_DIR})

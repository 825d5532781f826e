# The package: a ZIP of what `cmake --install` lays out, named after the version, the system and, when the
# build has a server of its own built in, that server:
#   log_upload-1.0.0-windows-x64.zip                      (the default server, 127.0.0.1:8080)
#   log_upload-1.0.0-logs.example.net_8443-windows-x64.zip  (-DUPLOAD_HOST=https://logs.example.net:8443)
# The executables in it are signed with Authenticode when a certificate is given in the environment
# (cmake/sign-package.cmake).
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
if(LOG_UPLOAD_WINDOWS)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(package_host "")
if(NOT UPLOAD_HOST STREQUAL "127.0.0.1:8080")
  # The host and port only, in characters every file system takes.
  string(REGEX REPLACE "^[A-Za-z]+://" "" package_host "${UPLOAD_HOST}")
  string(REGEX REPLACE "/.*$" "" package_host "${package_host}")
  string(REGEX REPLACE "[^A-Za-z0-9.-]" "_" package_host "${package_host}")
  set(package_host "-${package_host}")
endif()
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}${package_host}-${CPACK_SYSTEM_NAME}")

if(LOG_UPLOAD_WINDOWS)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign-package.cmake)
  set(CPACK_LOG_UPLOAD_SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()
include(CPack)

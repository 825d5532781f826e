# The packages. The tool's: a ZIP (Windows) or a tar.gz (Linux) of what `cmake --install --component tool` lays
# out, named after the version, the system and, when the build has a server of its own built in, that server:
#   log_upload-1.1.0-windows-x64.zip                      (the default server, 127.0.0.1:8080)
#   log_upload-1.1.0-logs.example.net_8443-windows-x64.zip  (-DUPLOAD_HOST=https://logs.example.net:8443)
# The executables in it are signed with Authenticode when a certificate is given in the environment
# (cmake/sign-package.cmake). The receiver's: a Debian package of the receiver component alone,
# log-receiver_<version>_<arch>.deb (cpack -G DEB); cmake/package-components.cmake picks each generator's
# component when CPack runs.
if(LOG_UPLOAD_WINDOWS)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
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

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-components.cmake)
set(CPACK_LOG_UPLOAD_BINARY_DIR ${CMAKE_BINARY_DIR})

# The receiver's Debian package: the install prefix of the build is the package's, so the generated unit names
# the binary where the package puts it (configure with -DCMAKE_INSTALL_PREFIX=/usr, as scripts/package.sh
# receiver does). Its postinst adds the system user and folders the unit names; nothing is enabled or started.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_NAME log-receiver)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the log_upload authors")
string(CONCAT CPACK_DEBIAN_RECEIVER_DESCRIPTION
  "Accepts the archives log_upload posts, checks each site's token before the body, stores every archive "
  "under a folder per site, indexes the attempts in SQLite and serves pages of sites, uploads and logs.")
set(CPACK_LOG_UPLOAD_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

if(LOG_UPLOAD_WINDOWS)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign-package.cmake)
  set(CPACK_LOG_UPLOAD_SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()
include(CPack)

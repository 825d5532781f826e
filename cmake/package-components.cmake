# Read by CPack for each generator it runs (CPACK_PROJECT_CONFIG_FILE): the archives (ZIP, TGZ) hold the tool
# component alone, laid out from their top (bin/, share/); the Debian package holds the receiver component
# alone under the build's install prefix, the one its generated systemd unit names.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL receiver)
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_LOG_UPLOAD_INSTALL_PREFIX}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "log-collection server for log_upload")
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_LOG_UPLOAD_BINARY_DIR};log_upload;tool;/")
endif()

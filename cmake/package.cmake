# Packages of the installed files: a .deb and a .tar.gz on Linux, a .zip on
# Windows (cpack in the build directory makes them). The .deb is the
# development package of the library: library, headers, CMake package and
# pkg-config file; a shared build makes one with the shared library.
set(CPACK_PACKAGE_NAME minisyslog)
set(CPACK_PACKAGE_VENDOR minisyslog)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BSD syslog client interface with a bounded format engine")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME
  "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}-${MINISYSLOG_FORM}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_PACKAGE_NAME libminisyslog-dev)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "minisyslog developers <minisyslog@localhost>")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The C library is all that the shared library needs at run time.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
include(CPack)

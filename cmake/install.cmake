include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS minisyslog EXPORT minisyslogTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/minisyslog DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT minisyslogTargets NAMESPACE minisyslog::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/minisyslog)

configure_package_config_file(cmake/minisyslogConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/minisyslog)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/minisyslog)

if(WIN32)
  set(MINISYSLOG_PC_LIBS "-lws2_32")
else()
  set(MINISYSLOG_PC_LIBS "")
endif()
# The .pc file finds its prefix from its own place, so that an install with
# --prefix (or a copied prefix) stays usable.
set(MINISYSLOG_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${MINISYSLOG_PC_DIR}")
  set(MINISYSLOG_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH MINISYSLOG_PC_UP "/${MINISYSLOG_PC_DIR}" "/")
  string(REGEX REPLACE "/$" "" MINISYSLOG_PC_UP "${MINISYSLOG_PC_UP}")
  set(MINISYSLOG_PC_PREFIX "\${pcfiledir}/${MINISYSLOG_PC_UP}")
endif()
configure_file(cmake/minisyslog.pc.in ${CMAKE_CURRENT_BINARY_DIR}/minisyslog.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/minisyslog.pc
  DESTINATION ${MINISYSLOG_PC_DIR})

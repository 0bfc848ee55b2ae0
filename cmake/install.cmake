# Installs the library in the form this build made, with its headers, the
# CMake package and minisyslog.pc. Both forms may share a prefix: each has
# a file of targets of its own, and the package's config picks one.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(BUILD_SHARED_LIBS)
  set(MINISYSLOG_FORM shared)
else()
  set(MINISYSLOG_FORM static)
endif()
set(MINISYSLOG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/minisyslog)

install(TARGETS minisyslog minisyslog_bsd EXPORT minisyslogTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/minisyslog DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT minisyslogTargets NAMESPACE minisyslog::
  FILE minisyslog-${MINISYSLOG_FORM}-targets.cmake DESTINATION ${MINISYSLOG_CMAKE_DIR})

configure_package_config_file(cmake/minisyslogConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfig.cmake
  INSTALL_DESTINATION ${MINISYSLOG_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfigVersion.cmake
  DESTINATION ${MINISYSLOG_CMAKE_DIR})

# What a program linking the archive needs besides it (pkg-config --static);
# the shared library brings its own.
if(WIN32)
  set(MINISYSLOG_PC_LIBS_PRIVATE "-lws2_32")
else()
  set(MINISYSLOG_PC_LIBS_PRIVATE "-lpthread")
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
configure_file(cmake/minisyslog-bsd.pc.in ${CMAKE_CURRENT_BINARY_DIR}/minisyslog-bsd.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/minisyslog.pc ${CMAKE_CURRENT_BINARY_DIR}/minisyslog-bsd.pc
  DESTINATION ${MINISYSLOG_PC_DIR})

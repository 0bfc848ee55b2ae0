# Installs the library in the form this build made (both forms with
# MINISYSLOG_BOTH_FORMS), with its headers, the CMake package, the .pc
# files, the manual page and the licence. Both forms may share a prefix:
# each has a file of targets of its own, and the package's config picks one.
#
# Two components, as a distribution splits them: runtime (the shared
# library alone) and development (everything a program is built with).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MINISYSLOG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/minisyslog)
set(MINISYSLOG_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# minisyslog_install_form(target bsd_target form): the library target, its
# BSD mode target and their file of targets, minisyslog-FORM-targets.cmake,
# which names them minisyslog::minisyslog and minisyslog::bsd.
function(minisyslog_install_form target bsd_target form)
  install(TARGETS ${target} ${bsd_target} EXPORT minisyslog-${form}-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(EXPORT minisyslog-${form}-targets NAMESPACE minisyslog::
    FILE minisyslog-${form}-targets.cmake DESTINATION ${MINISYSLOG_CMAKE_DIR}
    COMPONENT development)
endfunction()

minisyslog_install_form(minisyslog minisyslog_bsd ${MINISYSLOG_FORM})
if(TARGET minisyslog_static)
  minisyslog_install_form(minisyslog_static minisyslog_bsd_static static)
endif()
install(DIRECTORY include/minisyslog DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

configure_package_config_file(cmake/minisyslogConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfig.cmake
  INSTALL_DESTINATION ${MINISYSLOG_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/minisyslogConfigVersion.cmake
  DESTINATION ${MINISYSLOG_CMAKE_DIR} COMPONENT development)

# pkg-config: minisyslog.pc for the form installed (with --static, the
# archive's own needs added); where the archive is installed,
# minisyslog-static.pc too, which names the archive itself, so that a
# prefix with both forms still links the archive (-lminisyslog would find
# the shared library first).
if(WIN32)
  set(MINISYSLOG_PC_LIBS_PRIVATE "-lws2_32 -lsecur32 -lcrypt32")
elseif(MINISYSLOG_USES_OPENSSL)
  set(MINISYSLOG_PC_LIBS_PRIVATE "-lpthread -lssl -lcrypto")
else()
  set(MINISYSLOG_PC_LIBS_PRIVATE "-lpthread")
endif()
set(MINISYSLOG_PC_FILES minisyslog minisyslog-bsd)
if(MINISYSLOG_FORM STREQUAL "static" OR TARGET minisyslog_static)
  list(APPEND MINISYSLOG_PC_FILES minisyslog-static)
endif()
# The prefix is the one installed into, written at install time, so that a
# system's install gives plain paths (-I/usr/include) and one with
# --prefix its own. A Windows install, unpacked anywhere, finds its prefix
# from the .pc file's own place instead.
if(WIN32)
  file(RELATIVE_PATH MINISYSLOG_PC_UP "/${MINISYSLOG_PC_DIR}" "/")
  string(REGEX REPLACE "/$" "" MINISYSLOG_PC_UP "${MINISYSLOG_PC_UP}")
  set(MINISYSLOG_PC_PREFIX "\${pcfiledir}/${MINISYSLOG_PC_UP}")
else()
  set(MINISYSLOG_PC_PREFIX "@MINISYSLOG_INSTALLED_PREFIX@")
endif()
# Each file is written straight into its place, so that installs of one
# build into several prefixes at once share no file of the build's.
foreach(pc IN LISTS MINISYSLOG_PC_FILES)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pc/${pc}.pc.in @ONLY)
  install(CODE "
    set(MINISYSLOG_INSTALLED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc_dir \"${MINISYSLOG_PC_DIR}\")
    if(NOT IS_ABSOLUTE \"\${pc_dir}\")
      set(pc_dir \"\${CMAKE_INSTALL_PREFIX}/\${pc_dir}\")
    endif()
    set(pc_file \"\$ENV{DESTDIR}\${pc_dir}/${pc}.pc\")
    message(STATUS \"Installing: \${pc_file}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/pc/${pc}.pc.in\" \"\${pc_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")"
    COMPONENT development)
endforeach()

# minisyslog_install_gzipped(source destination component): source
# compressed as Debian keeps manual pages and changelogs (gzip -9n, no name
# or time inside), when the build is configured (again whenever source
# changes), so that installing needs no build step.
find_program(MINISYSLOG_GZIP gzip)
mark_as_advanced(MINISYSLOG_GZIP)
function(minisyslog_install_gzipped source destination component)
  get_filename_component(name "${source}" NAME)
  set(gzipped "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${component}/${name}.gz")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${component}")
  execute_process(COMMAND "${MINISYSLOG_GZIP}" -9n -c "${source}" OUTPUT_FILE "${gzipped}"
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  install(FILES "${gzipped}" DESTINATION ${destination} COMPONENT ${component} ${ARGN})
endfunction()

# The manual page, compressed where gzip is at hand.
if(MINISYSLOG_GZIP AND NOT WIN32)
  minisyslog_install_gzipped(${PROJECT_SOURCE_DIR}/docs/minisyslog.3 ${CMAKE_INSTALL_MANDIR}/man3
    development)
else()
  install(FILES docs/minisyslog.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
endif()

# The licence and the changelog, in a component of their own: a Debian
# package carries them in its own form instead (package.cmake).
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT documentation)

# Packages of the installed files: on Linux the Debian packages
# libminisyslog0 (the shared library) and libminisyslog-dev (headers,
# archive, CMake package, .pc files, manual page) and a .tar.gz of
# everything; on Windows a .zip. `cpack` in the build directory makes them;
# the Debian packages come from a shared build with MINISYSLOG_BOTH_FORMS.
set(MINISYSLOG_PACKAGE_MAINTAINER "minisyslog developers <devel@minisyslog.org>"
  CACHE STRING "Who answers for the packages: the Debian Maintainer field and changelog")
set(MINISYSLOG_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the packages' version")

set(CPACK_PACKAGE_NAME minisyslog)
set(CPACK_PACKAGE_VENDOR "The minisyslog developers")
set(CPACK_PACKAGE_CONTACT "${MINISYSLOG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME
  "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}-${MINISYSLOG_FORM}")
# Which components each generator packs (cmake/package_components.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_components.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB TGZ)
# What the build holds, for the warning of package_components.cmake.
set(CPACK_MINISYSLOG_FORMS ${MINISYSLOG_FORM})
if(TARGET minisyslog_static)
  set(CPACK_MINISYSLOG_FORMS both)
endif()

# Debian's form of the packages (Debian policy, checked by lintian).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MINISYSLOG_DEBIAN_REVISION})
set(MINISYSLOG_DEBIAN_VERSION ${PROJECT_VERSION}-${MINISYSLOG_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE minisyslog)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MINISYSLOG_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Programs built against this version run with any later one of the soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The packages' descriptions: a synopsis, then what the library is for.
set(minisyslog_debian_about
  "minisyslog gives C and C++ programs the BSD syslog client interface\n"
  "(openlog, syslog, closelog, setlogmask) on Linux and Windows from one\n"
  "source. Each message goes to a log file of its own, to a syslog daemon\n"
  "over UDP, TCP or a local socket, with a BSD, RFC 3164 or RFC 5424\n"
  "header, and on request to the console. Formats are checked at compile\n"
  "time in C++, and no message takes heap memory.\n")
string(CONCAT CPACK_DEBIAN_LIBS_DESCRIPTION "BSD syslog client library for C and C++, shared library\n"
  ${minisyslog_debian_about} "\nThis package holds the shared library.")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION "BSD syslog client library for C and C++, development files\n"
  ${minisyslog_debian_about}
  "\nThis package holds the headers, the static library, the CMake package,\n"
  "the pkg-config files and the manual page.")

set(CPACK_COMPONENT_RUNTIME_GROUP libs)
set(CPACK_COMPONENT_DEBIAN_RUNTIME_GROUP libs)
set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libminisyslog0)
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
set(CPACK_COMPONENT_DEBIAN_DEVELOPMENT_GROUP dev)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libminisyslog-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libminisyslog0 (= ${MINISYSLOG_DEBIAN_VERSION})")
# The archive, and the CMake package when it gives the archive, need
# OpenSSL's development files where tls:// is built with it.
if(MINISYSLOG_USES_OPENSSL)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libssl-dev")
endif()

# Each package's /usr/share/doc/PACKAGE: the licence as a machine-readable
# copyright file, Debian's changelog and the upstream one, compressed. In
# components that a plain install leaves out.
set(minisyslog_debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE minisyslog_licence)
# The permission text after the copyright line, one blank before each line
# and " ." for an empty one.
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" minisyslog_licence "${minisyslog_licence}")
string(REGEX REPLACE "\n+$" "" minisyslog_licence "${minisyslog_licence}")
string(REPLACE "\n\n" "\n.\n" minisyslog_licence "${minisyslog_licence}")
string(REPLACE "\n" "\n " MINISYSLOG_DEBIAN_LICENCE " ${minisyslog_licence}")
configure_file(cmake/debian/copyright.in ${minisyslog_debian_dir}/copyright @ONLY)
# Debian's changelog names the version it describes first; it must be this one.
file(STRINGS cmake/debian/changelog minisyslog_changelog_top LIMIT_COUNT 1)
if(NOT minisyslog_changelog_top MATCHES "^minisyslog \\(${MINISYSLOG_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with \"${minisyslog_changelog_top}\": "
    "add an entry for ${MINISYSLOG_DEBIAN_VERSION} above it")
endif()
configure_file(cmake/debian/changelog ${minisyslog_debian_dir}/changelog.Debian @ONLY)
foreach(package libminisyslog0 libminisyslog-dev)
  set(component debian_runtime)
  if(package STREQUAL "libminisyslog-dev")
    set(component debian_development)
  endif()
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${minisyslog_debian_dir}/copyright DESTINATION ${doc}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  minisyslog_install_gzipped(${minisyslog_debian_dir}/changelog.Debian ${doc} ${component}
    EXCLUDE_FROM_ALL)
  # The upstream changelog, by the name Debian gives it.
  configure_file(CHANGELOG.md ${minisyslog_debian_dir}/changelog COPYONLY)
  minisyslog_install_gzipped(${minisyslog_debian_dir}/changelog ${doc} ${component}
    EXCLUDE_FROM_ALL)
endforeach()
# The shared library's package asks for dpkg's ldconfig trigger, where
# CPack writes maintainer scripts that call ldconfig.
configure_file(cmake/debian/triggers ${minisyslog_debian_dir}/triggers COPYONLY)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${minisyslog_debian_dir}/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/ldconfig_trigger.cmake)

include(CPack)

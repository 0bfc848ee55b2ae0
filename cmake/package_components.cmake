# Read by cpack for each generator: the Debian packages carry their own
# copyright and changelog files, the archives the licence and changelog of
# a plain install.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL runtime debian_runtime development debian_development)
  # Each package's description begins with its own synopsis.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  if(NOT CPACK_MINISYSLOG_FORMS STREQUAL "both")
    message(WARNING "minisyslog: the Debian packages want a build with -DBUILD_SHARED_LIBS=ON "
      "-DMINISYSLOG_BOTH_FORMS=ON; this one holds the ${CPACK_MINISYSLOG_FORMS} library alone")
  endif()
else()
  set(CPACK_COMPONENTS_ALL runtime development documentation)
endif()

# Read by cpack for each generator: the Debian packages carry their own
# copyright and changelog files, the archives the licence and changelog of
# a plain install.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL runtime debian_runtime development debian_development)
  # Each package's description begins with its own synopsis.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
else()
  set(CPACK_COMPONENTS_ALL runtime development documentation)
endif()

# Run by cpack after it made the packages: CPack gives a package with a
# shared library maintainer scripts that call ldconfig, where Debian asks
# for the ldconfig trigger alone (which the package's control has). Each
# .deb with such scripts is unpacked, loses them and is packed again.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(rewritten OFF)
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      # Its lines but the shell's frame around the one call of ldconfig.
      file(STRINGS "${tree}/DEBIAN/${script}" commands REGEX "^[ \t]*[a-z]")
      list(FILTER commands EXCLUDE REGEX "^[ \t]*(set -e|if .*then|ldconfig|fi)$")
      if(commands)
        message(FATAL_ERROR "${package}: ${script} does more than call ldconfig: ${commands}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
      set(rewritten ON)
    endif()
  endforeach()
  if(rewritten)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b "${tree}" "${package}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()

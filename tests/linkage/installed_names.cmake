# Installs the build and reads the symbols of every library file it put in
# the prefix (the static archive, and a shared library when the build has
# one): none may define one of the five standard names, which belong to the
# C library; each must define the library's own names for them.
#
# Expects NM and what against_install.cmake expects.

include(${CMAKE_CURRENT_LIST_DIR}/../support/against_install.cmake)

install_build()
file(GLOB_RECURSE libraries "${prefix}/*.a" "${prefix}/*.so" "${prefix}/*.so.*")
if(NOT libraries)
  message(FATAL_ERROR "no library file installed in ${prefix}")
endif()

set(names openlog syslog vsyslog closelog setlogmask)
list(JOIN names ", " listed)
foreach(library ${libraries})
  if(IS_SYMLINK "${library}")
    continue()  # read through the file it names
  endif()
  # A shared library's dynamic table is what other modules bind to.
  set(options --defined-only)
  if(NOT library MATCHES "\\.a$")
    list(APPEND options -D)
  endif()
  run(${NM} ${options} "${library}")
  string(REPLACE "\n" ";" lines "${run_output}")
  foreach(name ${names})
    foreach(line ${lines})
      if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ${name}$")
        message(FATAL_ERROR "${library} defines ${name}: ${line}")
      endif()
    endforeach()
    if(NOT run_output MATCHES "[ \n][TtW] minisyslog_${name}\n")
      message(FATAL_ERROR "${library} does not define minisyslog_${name}")
    endif()
  endforeach()
  message(STATUS "${library}: defines none of ${listed}, and minisyslog_ of each")
endforeach()

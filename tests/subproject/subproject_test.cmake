# Configures the parent project once with add_subdirectory and once with
# FetchContent, builds it, and runs its demo and its program that logs.
# minisyslog builds its library alone there: no demo, no tests. The
# parent's install takes its own program alone, and minisyslog's files too
# once MINISYSLOG_INSTALL asks for them.
#
# Expects SOURCE_DIR, PARENT_DIR, CONSUMER_DIR, WORK_DIR, GENERATOR,
# C_COMPILER, CXX_COMPILER and SANITIZE.

include(${CMAKE_CURRENT_LIST_DIR}/../support/against_install.cmake)

# Runs a program in WORK_DIR; its log file lands next to it.
function(expect_output expected)
  set(run_directory "${WORK_DIR}")
  run_program(${ARGN})
  if(NOT run_output STREQUAL "${expected}\n")
    message(FATAL_ERROR "${ARGN} printed \"${run_output}\", expected \"${expected}\"")
  endif()
  message(STATUS "${ARGN}: ${expected}")
endfunction()

# The parent's own programs take the sanitizers that minisyslog is built with.
set(flags "")
if(SANITIZE)
  set(flags "-DCMAKE_C_FLAGS=-fsanitize=${SANITIZE}" "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()

# Installs the parent's build into a fresh prefix and compares the files
# there, relative to it, with the expected ones.
function(expect_installed build name)
  set(prefix "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${prefix}")
  run(${CMAKE_COMMAND} --install "${build}" --prefix "${prefix}")
  file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
  list(SORT installed)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "the parent's install holds\n  ${installed}\nexpected\n  ${expected}")
  endif()
  message(STATUS "${name}: ${installed}")
endfunction()
set(minisyslog_files include/minisyslog/export.h include/minisyslog/printk.h
  include/minisyslog/syslog.h include/minisyslog/syslog.hpp lib/libminisyslog.a
  lib/cmake/minisyslog/minisyslog-static-targets.cmake
  lib/cmake/minisyslog/minisyslog-static-targets-noconfig.cmake
  lib/cmake/minisyslog/minisyslogConfig.cmake lib/cmake/minisyslog/minisyslogConfigVersion.cmake
  lib/pkgconfig/minisyslog.pc lib/pkgconfig/minisyslog-static.pc lib/pkgconfig/minisyslog-bsd.pc
  share/doc/minisyslog/CHANGELOG.md share/doc/minisyslog/LICENSE share/man/man3/minisyslog.3.gz)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(fetch OFF ON)
  set(build "${WORK_DIR}/build-fetch-${fetch}")
  run(${CMAKE_COMMAND} -S "${PARENT_DIR}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DMINISYSLOG_SOURCE=${SOURCE_DIR}" "-DCONSUMER_DIR=${CONSUMER_DIR}"
    "-DMINISYSLOG_FETCH=${fetch}" "-DMINISYSLOG_SANITIZE=${SANITIZE}" -DMINISYSLOG_WERROR=ON ${flags})
  run(${CMAKE_COMMAND} --build "${build}" --parallel 2)
  file(GLOB_RECURSE strays "${build}/*/demo" "${build}/*/*_tests")
  if(strays)
    message(FATAL_ERROR "minisyslog built more than its library as a subproject: ${strays}")
  endif()
  expect_output("the parent's demo" "${build}/demo")
  expect_output("0 <134>consumer: hello from C, 42%" "${build}/logger")
  expect_installed("${build}" "install-fetch-${fetch}" bin/demo)
endforeach()
# Asked for, the library's files join the parent's.
run(${CMAKE_COMMAND} -S "${PARENT_DIR}" -B "${build}" -DMINISYSLOG_INSTALL=ON)
run(${CMAKE_COMMAND} --build "${build}" --parallel 2)
expect_installed("${build}" "install-asked" bin/demo ${minisyslog_files})

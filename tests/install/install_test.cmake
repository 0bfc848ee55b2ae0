# Installs the build tree into a fresh prefix, then builds and runs a C and a
# C++ program outside the tree against it: once through find_package, once
# through pkg-config.
#
# Expects CONSUMER_DIR, PKG_CONFIG and what against_install.cmake expects.

include(${CMAKE_CURRENT_LIST_DIR}/../support/against_install.cmake)

function(expect_output program expected)
  run(${program})
  if(NOT run_output STREQUAL "${expected}\n")
    message(FATAL_ERROR "${program} printed \"${run_output}\", expected \"${expected}\"")
  endif()
  message(STATUS "${program}: ${expected}")
endfunction()

# A C program that logs: run in a directory of its own; its log file lands
# next to it (named after it with ".log" added).
function(expect_logged program)
  set(directory "${WORK_DIR}/run")
  file(REMOVE_RECURSE "${directory}")
  file(MAKE_DIRECTORY "${directory}")
  execute_process(COMMAND ${program} WORKING_DIRECTORY "${directory}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(expected "0 <134>consumer: hello from C, 42%\n")
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${program} (${status}) printed \"${out}\", expected \"${expected}\"\n${err}")
  endif()
  message(STATUS "${program}: ${out}")
endfunction()

set(c_expected "18 [C 00-42 FF \\n|None]")
set(cxx_expected "7 [C++-17-]")

install_build()

foreach(header include/minisyslog/printk.h include/minisyslog/syslog.h)
  if(NOT EXISTS "${prefix}/${header}")
    message(FATAL_ERROR "not installed: ${header}")
  endif()
endforeach()

# find_package from the installed prefix.
set(cmake_build "${WORK_DIR}/find_package")
build_against_install("${CONSUMER_DIR}" "${cmake_build}")
expect_output("${cmake_build}/consumer_c" "${c_expected}")
expect_output("${cmake_build}/consumer_cxx" "${cxx_expected}")
expect_logged("${cmake_build}/syslog_consumer_c")

# pkg-config, with the plain compiler drivers: the C program is linked by the
# C driver, without the C++ runtime.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is missing")
endif()
file(GLOB pc_file "${prefix}/*/pkgconfig/minisyslog.pc" "${prefix}/*/*/pkgconfig/minisyslog.pc")
if(NOT pc_file)
  message(FATAL_ERROR "not installed: minisyslog.pc")
endif()
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
run(${PKG_CONFIG} --cflags minisyslog)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --libs minisyslog)
separate_arguments(libs UNIX_COMMAND "${run_output}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

set(pc_build "${WORK_DIR}/pkg-config")
file(MAKE_DIRECTORY "${pc_build}")
run(${C_COMPILER} ${extra} ${cflags} -std=c99 "${CONSUMER_DIR}/consumer.c" -o "${pc_build}/consumer_c"
  ${libs})
run(${CXX_COMPILER} ${extra} ${cflags} -std=c++17 "${CONSUMER_DIR}/consumer.cpp"
  -o "${pc_build}/consumer_cxx" ${libs})
run(${C_COMPILER} ${extra} ${cflags} -std=c99 "${CONSUMER_DIR}/syslog_consumer.c"
  -o "${pc_build}/syslog_consumer_c" ${libs})
expect_output("${pc_build}/consumer_c" "${c_expected}")
expect_logged("${pc_build}/syslog_consumer_c")
expect_output("${pc_build}/consumer_cxx" "${cxx_expected}")

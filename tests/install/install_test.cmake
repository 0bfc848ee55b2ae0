# Installs the build tree into a fresh prefix, then builds and runs a C and a
# C++ program outside the tree against it: once through find_package, once
# through pkg-config.
#
# Expects: BUILD_DIR, CONFIG, WORK_DIR, CONSUMER_DIR, GENERATOR, C_COMPILER,
# CXX_COMPILER, PKG_CONFIG and EXTRA_FLAGS (compile and link flags the build
# itself uses, such as sanitizers; may be empty).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output program expected)
  run(${program})
  if(NOT run_output STREQUAL "${expected}\n")
    message(FATAL_ERROR "${program} printed \"${run_output}\", expected \"${expected}\"")
  endif()
  message(STATUS "${program}: ${expected}")
endfunction()

# A C program that logs: run in a directory of its own, where its log file
# ("$unknown.log", as the program has no extension) is made afresh.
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

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")

foreach(header include/minisyslog/printk.h include/minisyslog/syslog.h)
  if(NOT EXISTS "${prefix}/${header}")
    message(FATAL_ERROR "not installed: ${header}")
  endif()
endforeach()

# find_package from the installed prefix.
set(cmake_build "${WORK_DIR}/find_package")
run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${cmake_build}" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${CONFIG}"
  "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build "${cmake_build}" --config "${CONFIG}")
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

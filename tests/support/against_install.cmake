# What the tests of a user's build share: the build tree installed into a
# fresh prefix, and a project outside the tree configured against it with
# the build's own compilers and flags.
#
# Expects: BUILD_DIR, CONFIG, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER,
# EXTRA_FLAGS (compile and link flags of the build itself, such as
# sanitizers; may be empty), SOURCE_DIR, BUILD_FORM (static or shared),
# SANITIZE (the build's MINISYSLOG_SANITIZE), TOOLCHAIN_FILE and EMULATOR
# (both empty for a native build).

cmake_minimum_required(VERSION 3.16)

set(toolchain_args "")
if(TOOLCHAIN_FILE)
  set(toolchain_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()

# Runs a command and stops on failure; its stdout goes to run_output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Empties WORK_DIR and installs the build into ${WORK_DIR}/prefix, which
# goes to prefix in the caller.
function(install_build)
  file(REMOVE_RECURSE "${WORK_DIR}")
  set(directory "${WORK_DIR}/prefix")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${directory}" --config "${CONFIG}")
  set(prefix "${directory}" PARENT_SCOPE)
endfunction()

# Installs the library in form (static or shared) into ${WORK_DIR}/prefix,
# which goes to prefix in the caller: the build itself when it has that
# form, else a build of the library alone, from the same sources with the
# same toolchain, compilers and sanitizers. With KEEP as second argument
# WORK_DIR is not emptied first, so that the form joins what is installed.
function(install_form form)
  if(form STREQUAL BUILD_FORM)
    if(ARGV1 STREQUAL "KEEP")
      set(directory "${WORK_DIR}/prefix")
      run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${directory}" --config "${CONFIG}")
      set(prefix "${directory}" PARENT_SCOPE)
    else()
      install_build()
      set(prefix "${prefix}" PARENT_SCOPE)
    endif()
    return()
  endif()
  if(NOT ARGV1 STREQUAL "KEEP")
    file(REMOVE_RECURSE "${WORK_DIR}")
  endif()
  set(shared OFF)
  if(form STREQUAL "shared")
    set(shared ON)
  endif()
  set(build "${WORK_DIR}/library")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" ${toolchain_args}
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}" -DBUILD_SHARED_LIBS=${shared} -DMINISYSLOG_BUILD_DEMO=OFF
    -DMINISYSLOG_BUILD_TESTS=OFF -DMINISYSLOG_WERROR=ON "-DMINISYSLOG_SANITIZE=${SANITIZE}")
  run(${CMAKE_COMMAND} --build "${build}" --config "${CONFIG}" --target minisyslog --parallel 2)
  set(directory "${WORK_DIR}/prefix")
  run(${CMAKE_COMMAND} --install "${build}" --prefix "${directory}" --config "${CONFIG}")
  set(prefix "${directory}" PARENT_SCOPE)
endfunction()

# Configures the project in source against the installed prefix, in build,
# and builds it. The package is named by its directory, which a cross
# toolchain's search (kept to its own root) would not find.
# With SYSTEM_PREFIX the package is left for CMake to find.
function(build_against_install source build)
  # No flags of its own: a toolchain's defaults stay.
  set(flags "")
  if(EXTRA_FLAGS)
    set(flags "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
  endif()
  set(hints "")
  if(NOT SYSTEM_PREFIX)
    file(GLOB config "${prefix}/*/cmake/minisyslog" "${prefix}/*/*/cmake/minisyslog")
    set(hints "-DCMAKE_PREFIX_PATH=${prefix}" "-Dminisyslog_DIR=${config}")
  endif()
  run(${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${GENERATOR}" ${toolchain_args}
    ${hints} "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${CONFIG}"
    ${flags})
  run(${CMAKE_COMMAND} --build "${build}" --config "${CONFIG}")
endfunction()

# Runs a program that was built against the install, under the emulator of a
# cross build; its stdout, with a Windows runtime's carriage returns taken
# out, goes to run_output. Further arguments after the program go to it.
function(run_program program)
  execute_process(COMMAND ${EMULATOR} ${program} ${ARGN} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY "${run_directory}")
  string(REPLACE "\r" "" out "${out}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${program} ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# What the tests of a user's build share: the build tree installed into a
# fresh prefix, and a project outside the tree configured against it with
# the build's own compilers and flags.
#
# Expects: BUILD_DIR, CONFIG, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER
# and EXTRA_FLAGS (compile and link flags of the build itself, such as
# sanitizers; may be empty).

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

# Configures the project in source against the installed prefix, in build,
# and builds it.
function(build_against_install source build)
  run(${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${CONFIG}"
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
  run(${CMAKE_COMMAND} --build "${build}" --config "${CONFIG}")
endfunction()

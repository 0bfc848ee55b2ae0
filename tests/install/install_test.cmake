# Installs the library in one form (FORM: static or shared), or both forms
# one after the other (FORM: both), into a fresh prefix, checks what a
# shared library exports, then builds and runs C and C++ programs outside
# the tree against the install: once through find_package, once through
# pkg-config: minisyslog for the shared library, --static for the archive
# alone, minisyslog-static for the archive beside the shared library. On
# Linux ldd shows which form a program loads.
#
# Expects CONSUMER_DIR, FORM, VERSION (the project's), PKG_CONFIG, NM and
# OBJDUMP (the build's tools), EXE_SUFFIX and what against_install.cmake
# expects. With SYSTEM_PREFIX (such as /usr) it installs nothing and builds
# against the system's install there, which the tools find by themselves.

include(${CMAKE_CURRENT_LIST_DIR}/../support/against_install.cmake)

# The public interface: the standard five under the library's own names,
# the client's own functions and the format engine's and printer's.
set(public_symbols
  minisyslog_bsd_openlog minisyslog_bsd_setlogmask minisyslog_bsd_syslog minisyslog_bsd_vsyslog
  minisyslog_closelog minisyslog_openlog minisyslog_setlogmask minisyslog_syslog
  minisyslog_vsyslog printk printk_exit printk_flush printk_init printk_snprintf
  printk_vsnprintf syslog_last_error syslog_logfile_name syslog_set_announce syslog_set_flush_level
  syslog_set_format syslog_set_hostname syslog_set_max_message syslog_structured syslog_vstructured
  syslog_set_ident syslog_set_logfile syslog_set_loghost syslog_set_tls_ca syslog_set_tls_client
  syslog_set_tls_verify syslog_set_delivery syslog_set_queue syslog_set_queue_policy syslog_get_stats)

function(expect_output program expected)
  run_program(${program})
  if(NOT run_output STREQUAL "${expected}\n")
    message(FATAL_ERROR "${program} printed \"${run_output}\", expected \"${expected}\"")
  endif()
  message(STATUS "${program}: ${expected}")
endfunction()

# A C program that logs to its file alone, run in a directory of its own;
# its log file lands next to it, in a build of its own.
function(expect_logged program expected)
  set(run_directory "${WORK_DIR}/run")
  file(REMOVE_RECURSE "${run_directory}")
  file(MAKE_DIRECTORY "${run_directory}")
  expect_output("${program}" "${expected}")
endfunction()

# The names a shared library exports: its dynamic symbols, or a DLL's
# export table.
function(expect_exports)
  file(GLOB library "${prefix}/*/libminisyslog.so.${VERSION}" "${prefix}/*/*/libminisyslog.so.${VERSION}"
    "${prefix}/bin/*minisyslog*.dll")
  if(NOT library)
    message(FATAL_ERROR "no shared library installed in ${prefix}")
  endif()
  if(library MATCHES "\\.dll$")
    run(${OBJDUMP} -p "${library}")
    # The name table's lines: "\t[   0] closelog".
    string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*\n" lines "${run_output}")
    set(names "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^\t\\[ *[0-9]+\\] ([^\n]+)\n$" "\\1" name "${line}")
      list(APPEND names "${name}")
    endforeach()
  else()
    # The shared object's soname carries the major version.
    run(${OBJDUMP} -p "${library}")
    string(REGEX MATCH "SONAME +[^\n]+" soname "${run_output}")
    string(REGEX MATCH "[^ ]+$" soname "${soname}")
    string(REGEX MATCH "^[0-9]+" major "${VERSION}")
    if(NOT soname STREQUAL "libminisyslog.so.${major}")
      message(FATAL_ERROR "${library}: soname \"${soname}\", expected libminisyslog.so.${major}")
    endif()
    run(${NM} -D --defined-only "${library}")
    string(REGEX MATCHALL "[^ \n]+\n" names "${run_output}")
    string(REPLACE "\n" "" names "${names}")
  endif()
  list(SORT names)
  set(expected ${public_symbols})
  list(SORT expected)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "${library} exports\n  ${names}\nexpected exactly\n  ${expected}")
  endif()
  message(STATUS "${library} exports the public interface alone: ${names}")
endfunction()

if(SYSTEM_PREFIX)
  set(prefix "${SYSTEM_PREFIX}")
  file(REMOVE_RECURSE "${WORK_DIR}")
elseif(FORM STREQUAL "both")
  install_form(static)
  install_form(shared KEEP)
else()
  install_form(${FORM})
endif()

foreach(header printk.h syslog.h syslog.hpp export.h)
  if(NOT EXISTS "${prefix}/include/minisyslog/${header}")
    message(FATAL_ERROR "not installed: ${header}")
  endif()
endforeach()
if(NOT FORM STREQUAL "static")
  expect_exports()
endif()

set(c_expected "18 [C 00-42 FF \\n|None] ${VERSION}")
set(cxx_expected "7 [C++-17-] 0")
set(logged_expected "0 <134>consumer: hello from C, 42%")
string(CONCAT bsd_expected
  "<155>ported: disk failed (local3.err)\n"
  "< 34>ported: login refused (auth.crit)\n"
  "< 28>ported: low on space (daemon.warning)")
set(bsd_mode_expected "0x18 < 11>bsd_mode_c: lost 42 packets,  0.26%")

# The DLL next to the programs, where Windows looks for it first.
function(copy_dll directory)
  file(GLOB dll "${prefix}/bin/*minisyslog*.dll")
  if(dll)
    file(COPY ${dll} DESTINATION "${directory}")
  endif()
endfunction()

# find_package from the installed prefix.
set(cmake_build "${WORK_DIR}/find_package")
build_against_install("${CONSUMER_DIR}" "${cmake_build}")
copy_dll("${cmake_build}")
expect_output("${cmake_build}/consumer_c${EXE_SUFFIX}" "${c_expected}")
expect_output("${cmake_build}/consumer_cxx${EXE_SUFFIX}" "${cxx_expected}")
expect_logged("${cmake_build}/syslog_consumer_c${EXE_SUFFIX}" "${logged_expected}")
expect_logged("${cmake_build}/bsd_port_c${EXE_SUFFIX}" "${bsd_expected}")
expect_logged("${cmake_build}/bsd_mode_c${EXE_SUFFIX}" "${bsd_mode_expected}")

# pkg-config, with the plain compiler drivers: the C programs are linked by
# the C driver, without the C++ runtime.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is missing")
endif()
file(GLOB pc_file "${prefix}/*/pkgconfig/minisyslog.pc" "${prefix}/*/*/pkgconfig/minisyslog.pc")
if(NOT pc_file)
  message(FATAL_ERROR "not installed: minisyslog.pc")
endif()
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
if(NOT SYSTEM_PREFIX)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
endif()
run(${PKG_CONFIG} --modversion minisyslog)
if(NOT run_output STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "minisyslog.pc has the version ${run_output}, expected ${VERSION}")
endif()
# Plain paths: the prefix installed into, or nothing for the system's own
# (a Windows install finds its prefix from the .pc file's place).
run(${PKG_CONFIG} --cflags minisyslog)
string(STRIP "${run_output}" cflags_given)
set(cflags_expected "-I${prefix}/include")
if(SYSTEM_PREFIX)
  set(cflags_expected "")
endif()
if(NOT EXE_SUFFIX AND NOT cflags_given STREQUAL cflags_expected)
  message(FATAL_ERROR "pkg-config --cflags minisyslog gives \"${cflags_given}\", expected \"${cflags_expected}\"")
endif()
separate_arguments(cflags UNIX_COMMAND "${run_output}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

# Whether program loads the shared library (loads: ON or OFF), as ldd
# shows; nothing to see in a Windows program.
function(expect_shared_library program loads)
  if(EXE_SUFFIX)
    return()
  endif()
  run(ldd "${program}")
  if(run_output MATCHES "libminisyslog\\.so")
    set(loaded ON)
  else()
    set(loaded OFF)
  endif()
  if(NOT loaded STREQUAL loads)
    message(FATAL_ERROR "${program}: loads the shared minisyslog: ${loaded}, expected ${loads}:\n${run_output}")
  endif()
  message(STATUS "${program}: loads the shared minisyslog: ${loaded}")
endfunction()

# Builds the consumers with the flags that pkg-config gives for module
# (with --static when asked) in WORK_DIR/NAME, runs them and checks which
# form they load.
function(build_with_pkg_config name module static)
  set(pc_static "")
  if(static)
    set(pc_static --static)
  endif()
  run(${PKG_CONFIG} ${pc_static} --libs ${module})
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  # A Windows program brings the compiler's runtime along, as the
  # toolchain's own builds do (-static), so that it starts with the system's
  # DLLs and ours alone. Linked to a DLL it cannot be wholly static: it takes
  # the C++ runtime in and the threads DLL of a MinGW with POSIX threads,
  # which goes next to it as a user of such a compiler would ship it.
  set(runtime "")
  set(runtime_dll "")
  if(EXE_SUFFIX AND static)
    set(runtime -static)
  elseif(EXE_SUFFIX)
    set(runtime -static-libgcc -static-libstdc++)
    execute_process(COMMAND ${C_COMPILER} -print-file-name=libwinpthread-1.dll
      OUTPUT_VARIABLE runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_dll}")
      set(runtime_dll "")
    endif()
  endif()
  # A shared library of a prefix of the test's own is found through the run
  # path the program carries.
  set(rpath "")
  if(NOT static AND NOT EXE_SUFFIX AND NOT SYSTEM_PREFIX)
    get_filename_component(libdir "${pc_dir}" DIRECTORY)
    set(rpath "-Wl,-rpath,${libdir}")
  endif()

  set(pc_build "${WORK_DIR}/${name}")
  file(MAKE_DIRECTORY "${pc_build}")
  if(NOT static)
    copy_dll("${pc_build}")
  endif()
  if(runtime_dll)
    file(COPY "${runtime_dll}" DESTINATION "${pc_build}")
  endif()
  foreach(program consumer syslog_consumer bsd_port)
    run(${C_COMPILER} ${extra} ${cflags} -std=c99 "${CONSUMER_DIR}/${program}.c"
      -o "${pc_build}/${program}_c${EXE_SUFFIX}" ${libs} ${rpath} ${runtime})
  endforeach()
  run(${CXX_COMPILER} ${extra} ${cflags} -std=c++17 "${CONSUMER_DIR}/consumer.cpp"
    -o "${pc_build}/consumer_cxx${EXE_SUFFIX}" ${libs} ${rpath} ${runtime})
  # BSD mode through its own package, which names the library's.
  if(module STREQUAL "minisyslog")
    run(${PKG_CONFIG} --cflags minisyslog-bsd)
    separate_arguments(bsd_cflags UNIX_COMMAND "${run_output}")
    if(NOT bsd_cflags MATCHES "-DMINISYSLOG_BSD")
      message(FATAL_ERROR "minisyslog-bsd.pc does not define MINISYSLOG_BSD: ${run_output}")
    endif()
    run(${PKG_CONFIG} ${pc_static} --libs minisyslog-bsd)
    separate_arguments(bsd_libs UNIX_COMMAND "${run_output}")
    run(${C_COMPILER} ${extra} ${bsd_cflags} -std=c99 "${CONSUMER_DIR}/bsd_mode.c"
      -o "${pc_build}/bsd_mode_c${EXE_SUFFIX}" ${bsd_libs} ${rpath} ${runtime})
    expect_logged("${pc_build}/bsd_mode_c${EXE_SUFFIX}" "${bsd_mode_expected}")
  endif()
  expect_output("${pc_build}/consumer_c${EXE_SUFFIX}" "${c_expected}")
  expect_logged("${pc_build}/syslog_consumer_c${EXE_SUFFIX}" "${logged_expected}")
  expect_logged("${pc_build}/bsd_port_c${EXE_SUFFIX}" "${bsd_expected}")
  expect_output("${pc_build}/consumer_cxx${EXE_SUFFIX}" "${cxx_expected}")
  set(loads ON)
  if(static)
    set(loads OFF)
  endif()
  foreach(program consumer_c syslog_consumer_c bsd_port_c consumer_cxx)
    expect_shared_library("${pc_build}/${program}${EXE_SUFFIX}" ${loads})
  endforeach()
endfunction()

if(FORM STREQUAL "static")
  build_with_pkg_config(pkg-config minisyslog ON)
else()
  build_with_pkg_config(pkg-config minisyslog OFF)
endif()
# Beside the shared library, the archive by its own module.
if(FORM STREQUAL "both")
  build_with_pkg_config(pkg-config-static minisyslog-static ON)
endif()

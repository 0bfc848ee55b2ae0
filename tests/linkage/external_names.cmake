# Installs the library as an archive and as a shared library and reads the
# names each defines for other modules to link to: every one must start
# with minisyslog_, printk_ or syslog_, or be a name the public headers
# declare (printk). C++ names are read demangled, by the identifier that
# the demangled name declares (its namespace or class first).
#
# Expects NM and what against_install.cmake expects.

include(${CMAKE_CURRENT_LIST_DIR}/../support/against_install.cmake)

set(prefixes minisyslog_ printk_ syslog_)
# The standard five are the C library's: the library defines them under its
# own prefix, and installed_names.cmake sees that it defines none of them.
set(standard_names openlog syslog vsyslog closelog setlogmask)

# The names the installed public headers declare, but the standard five.
function(read_declared_names headers out)
  set(names "")
  foreach(header ${headers})
    file(READ "${header}" text)
    string(REGEX MATCHALL "MINISYSLOG_API[^;(]*[ *][A-Za-z_][A-Za-z0-9_]*\\(" declarations "${text}")
    foreach(declaration ${declarations})
      string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${declaration}")
      if(NOT name IN_LIST standard_names)
        list(APPEND names ${name})
      endif()
    endforeach()
  endforeach()
  if(NOT "printk" IN_LIST names)
    message(FATAL_ERROR "no declaration of printk read from ${headers}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The identifier a demangled name declares: without what the compiler adds
# before it ("vtable for ", "guard variable for ", AddressSanitizer's
# "__odr_asan."), a function's return type
# (a template function's carries one) and its parameters.
function(declared_identifier demangled out)
  string(REGEX REPLACE "^(construction vtable for|vtable for|VTT for|typeinfo name for|typeinfo for|guard variable for|TLS init function for|TLS wrapper function for|non-virtual thunk to|virtual thunk to|covariant return thunk to|reference temporary #[0-9]+ for) " "" name "${demangled}")
  # AddressSanitizer's indicator of a global's one definition.
  string(REGEX REPLACE "^__odr_asan[.]" "" name "${name}")
  # Cut at the parameter list or a space outside template arguments.
  string(LENGTH "${name}" length)
  set(depth 0)
  set(start 0)
  set(end ${length})
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${name}" ${i} 1 c)
    if(c STREQUAL "<")
      math(EXPR depth "${depth} + 1")
    elseif(c STREQUAL ">")
      math(EXPR depth "${depth} - 1")
    elseif(depth EQUAL 0 AND c STREQUAL "(" AND i GREATER 0)
      set(end ${i})
      break()
    elseif(depth EQUAL 0 AND c STREQUAL " ")
      math(EXPR start "${i} + 1")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  math(EXPR span "${end} - ${start}")
  string(SUBSTRING "${name}" ${start} ${span} identifier)
  set(${out} "${identifier}" PARENT_SCOPE)
endfunction()

function(allowed identifier out)
  foreach(prefix ${prefixes})
    string(FIND "${identifier}" "${prefix}" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(identifier IN_LIST declared)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(work "${WORK_DIR}")
set(stragglers "")
foreach(form static shared)
  set(WORK_DIR "${work}/${form}")
  install_form(${form})
  file(GLOB headers "${prefix}/include/minisyslog/*.h")
  read_declared_names("${headers}" declared)
  if(form STREQUAL "static")
    file(GLOB_RECURSE libraries "${prefix}/*.a")
    set(options --defined-only --extern-only --demangle)
  else()
    file(GLOB_RECURSE libraries "${prefix}/*.so" "${prefix}/*.so.*")
    # The dynamic table is what other modules bind to.
    set(options --defined-only --extern-only --demangle --dynamic)
  endif()
  if(NOT libraries)
    message(FATAL_ERROR "no ${form} library installed in ${prefix}")
  endif()
  foreach(library ${libraries})
    if(IS_SYMLINK "${library}")
      continue()  # read through the file it names
    endif()
    run(${NM} ${options} "${library}")
    string(REPLACE "\n" ";" lines "${run_output}")
    set(count 0)
    foreach(line ${lines})
      # "address type name"; an archive's member names end in ':'.
      if(NOT line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
        continue()
      endif()
      set(demangled "${CMAKE_MATCH_1}")
      # The shared library's versioned names carry @VERSION.
      string(REGEX REPLACE "@+[A-Za-z0-9_.]*$" "" demangled "${demangled}")
      declared_identifier("${demangled}" identifier)
      allowed("${identifier}" ok)
      if(NOT ok)
        list(APPEND stragglers "${library}: ${line}")
      endif()
      math(EXPR count "${count} + 1")
    endforeach()
    if(count EQUAL 0)
      message(FATAL_ERROR "${library}: no external name read")
    endif()
    message(STATUS "${library}: ${count} external names read")
  endforeach()
endforeach()

if(stragglers)
  list(JOIN stragglers "\n  " listed)
  message(FATAL_ERROR "external names outside minisyslog_, printk_ and syslog_:\n  ${listed}")
endif()

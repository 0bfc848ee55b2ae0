# BSD mode's syslog and vsyslog carry printf's format attribute: calls whose
# arguments do not fit their formats warn under -Wformat and fail under
# -Werror=format, each for its directive, and calls that fit compile clean
# under -Wall -Wextra -Wformat=2 -Werror.
#
# Expects C_COMPILER, INCLUDE_DIR and WORK_DIR.

cmake_minimum_required(VERSION 3.16)

# Rows: a wrong call and the directive the warning names.
set(rows
  [[syslog(LOG_ERR, "lost %d packets", n_long)]] "%d"
  [[syslog(LOG_ERR, "from %s", n_int)]] "%s"
  [[syslog(LOG_ERR, "size %u", size)]] "%u"
  [[syslog(LOG_ERR, "ratio %d", ratio)]] "%d"
  [[syslog(LOG_ERR, "%s and %s", "one")]] "%s"
  [[syslog(LOG_ERR, "%lld", n_int)]] "%lld"
  [[syslog(LOG_ERR, "%zu", ratio)]] "%zu"
  [[vsyslog(LOG_ERR, "%y", args)]] "y"
)
set(good [[syslog(LOG_ERR, "lost %ld packets from %s", n_long, "eth0");
    syslog(LOG_WARNING, "%zu %ld %lld %5.2f %#x %-6s %+d %m", size, n_long, 3LL, ratio, 255u, "if", n_int);
    syslog(LOG_INFO, "%*.*s|%hhd|%jd|%td", 5, 2, "text", (signed char)1, (intmax_t)2, (ptrdiff_t)3);
    vsyslog(LOG_DEBUG, "%d", args)]])

function(program call out)
  string(CONCAT text
    "#define MINISYSLOG_BSD\n#include <stdarg.h>\n#include <stddef.h>\n#include <stdint.h>\n"
    "#include <minisyslog/syslog.h>\n"
    "void call(long n_long, int n_int, size_t size, double ratio, va_list args);\n"
    "void call(long n_long, int n_int, size_t size, double ratio, va_list args) {\n"
    "    (void)n_long; (void)n_int; (void)size; (void)ratio; (void)args;\n"
    "    ${call};\n}\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(compile source)
  file(WRITE "${WORK_DIR}/call.c" "${source}")
  execute_process(COMMAND ${C_COMPILER} -std=c99 -fsyntax-only -I${INCLUDE_DIR} ${ARGN}
    "${WORK_DIR}/call.c" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(compiled NO PARENT_SCOPE)
  if(status EQUAL 0)
    set(compiled YES PARENT_SCOPE)
  endif()
  set(compile_output "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

program("${good}" source)
compile("${source}" -Wall -Wextra -Wformat=2 -Werror)
if(NOT compiled OR NOT compile_output STREQUAL "")
  message(FATAL_ERROR "the calls that fit do not compile clean:\n${compile_output}")
endif()
message(STATUS "the calls that fit compile clean under -Wall -Wextra -Wformat=2 -Werror")

set(failures "")
list(LENGTH rows count)
math(EXPR last "${count} - 1")
foreach(at RANGE 0 ${last} 2)
  math(EXPR directive_at "${at} + 1")
  list(GET rows ${at} call)
  list(GET rows ${directive_at} directive)
  program("${call}" source)
  compile("${source}" -Wformat)
  string(FIND "${compile_output}" "${directive}" named)
  if(NOT compiled OR NOT compile_output MATCHES "-Wformat" OR named EQUAL -1)
    string(APPEND failures "${call}: no -Wformat warning naming ${directive}:\n${compile_output}\n")
    continue()
  endif()
  compile("${source}" -Werror=format)
  if(compiled)
    string(APPEND failures "${call}: compiles under -Werror=format\n")
  else()
    message(STATUS "warned, and refused under -Werror=format: ${call}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

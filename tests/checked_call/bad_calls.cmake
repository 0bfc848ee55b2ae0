# Compiles calls whose format does not fit their arguments, each with the
# macro (C++17) and with the function (C++20), in the default mode and in
# BSD mode, and checks that each fails to compile with a message naming its
# reason and its directive. A good call of each mode compiles in both, so
# that a broken compile cannot pass for a refusal; and a C use of BSD's
# LOG_MASK fails naming LOG_MASK in the default mode. The good call fails
# below C++17 with one error from the header naming C++17, and with the
# function where consteval is missing with one naming MINISYSLOG_LOG, with
# this compiler and with OTHER_CXX_COMPILER when there is one.
#
# Expects C_COMPILER, CXX_COMPILER, INCLUDE_DIR, WORK_DIR, CXX20 (whether
# the compiler has consteval, so the function exists) and
# OTHER_CXX_COMPILER (may be empty).

cmake_minimum_required(VERSION 3.16)

# Rows: the call (CALL standing for MINISYSLOG_LOG or minisyslog::log), the
# reason as the macro's type names it (the function's text has blanks for
# its underscores) and the directive named, empty for none. The default
# mode's rows, then BSD mode's (MINISYSLOG_BSD defined).
set(rows
  [[CALL(LOG_INFO, "%5%")]] the_engine_echoes_this_directive "%5%"
  [[CALL(LOG_INFO, "all 100%")]] the_engine_echoes_this_directive "%"
  [[CALL(LOG_INFO, "%d and %s", i)]] too_few_arguments "%s"
  [[CALL(LOG_INFO, "%*d", i)]] too_few_arguments "%*d"
  [[CALL(LOG_INFO, "%d", i, i)]] too_many_arguments ""
  [[CALL(LOG_INFO, "errno %m", i)]] too_many_arguments ""
  [[CALL(LOG_INFO, "%d", l)]] this_directive_takes_an_int "%d"
  [[CALL(LOG_INFO, "%c", s)]] this_directive_takes_an_int "%c"
  [[CALL(LOG_INFO, "%d", str)]] this_directive_takes_an_int "%d"
  [[CALL(LOG_INFO, "%05u", i)]] this_directive_takes_an_unsigned_int "%05u"
  [[CALL(LOG_INFO, "%x", ll)]] this_directive_takes_an_unsigned_int "%x"
  [[CALL(LOG_INFO, "long %ld", i)]] this_directive_takes_a_signed_integer_of_its_length "%ld"
  [[CALL(LOG_INFO, "size %zu", l)]] this_directive_takes_an_unsigned_integer_of_its_length "%zu"
  [[CALL(LOG_INFO, "ratio %f", i)]] this_directive_takes_a_double "%f"
  [[CALL(LOG_INFO, "%Lg", d)]] this_directive_takes_a_long_double "%Lg"
  [[CALL(LOG_INFO, "%I", s)]] this_directive_takes_a_32_bit_address_in_network_order "%I"
  [[CALL(LOG_INFO, "%p", i)]] this_directive_takes_a_pointer "%p"
  [[CALL(LOG_INFO, "%s", i)]] this_directive_takes_a_text "%s"
  [[CALL(LOG_INFO, "%-8s", i)]] this_directive_takes_a_text "%-8s"
  [[CALL(LOG_INFO, "%q", p)]] this_directive_takes_a_text "%q"
  [[CALL(LOG_INFO, "%*d", l, i)]] the_star_of_this_directive_takes_an_int "%*d"
  [[CALL(LOG_INFO, "%.*s", s)]] the_star_of_this_directive_takes_an_int "%.*s"
  [[CALL(LOG_INFO, "%n", ip)]] this_directive_would_write_through_a_pointer "%n"
)
set(bsd_rows
  [[CALL(LOG_INFO, "%I", u)]] this_is_no_directive_of_printf "%I"
  [[CALL(LOG_INFO, "%5%")]] this_is_no_directive_of_printf "%5%"
  [[CALL(LOG_INFO, "%m %d")]] too_few_arguments "%d"
  [[CALL(LOG_INFO, "%d", l)]] this_directive_takes_an_int "%d"
  [[CALL(LOG_INFO, "%lld", l)]] this_directive_takes_a_signed_integer_of_its_length "%lld"
  [[CALL(LOG_INFO, "%s", d)]] this_directive_takes_a_text "%s"
  [[CALL(LOG_INFO, "%+.3f", ld)]] this_directive_takes_a_double "%+.3f"
)
set(good [[CALL(LOG_INFO, "%d %u %s %p %I %v %q %c %S %m %M %t %% %0*.*d %zu %ld %lld %5.2f %-6s %Lg %s %s", i, u, s, p, u, s, s, 'c', 0, 2, 3, i, z, l, ll, d, s, ld, str, sv)]])
set(bsd_good [[CALL(LOG_INFO, "%zu %ld %lld %5.2f %#x %-6s %+d %s %s %m %p %Lg %hhd", z, l, ll, d, u, s, i, str, sv, p, ld, i)]])

# What the compiler prints for a directive: its characters quoted one by
# one, as in a template's arguments or an array's value.
function(directive_as_chars directive out)
  string(LENGTH "${directive}" length)
  set(chars "")
  math(EXPR last "${length} - 1")
  foreach(k RANGE ${last})
    string(SUBSTRING "${directive}" ${k} 1 c)
    list(APPEND chars "'${c}'")
  endforeach()
  string(REPLACE ";" ", " chars "${chars}")
  set(${out} "${chars}" PARENT_SCOPE)
endfunction()

# Compiles source (C++ of the given standard) and sets compiled and
# compile_output in the caller.
function(compile source standard)
  if(NOT compiler)
    set(compiler ${CXX_COMPILER})
  endif()
  file(WRITE "${WORK_DIR}/call.cpp" "${source}")
  execute_process(COMMAND ${compiler} -std=c++${standard} -fsyntax-only -I${INCLUDE_DIR}
    "${WORK_DIR}/call.cpp" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(compiled NO PARENT_SCOPE)
  if(status EQUAL 0)
    set(compiled YES PARENT_SCOPE)
  endif()
  set(compile_output "${out}${err}" PARENT_SCOPE)
endfunction()

function(program call spelling mode out)
  string(REPLACE "CALL(" "${spelling}(" call "${call}")
  set(define "")
  set(structured "")
  if(mode STREQUAL "bsd")
    set(define "#define MINISYSLOG_BSD\n")
  else()
    # The structured calls through macros of the program's own that put the
    # MSGID and parameters before the format.
    string(CONCAT structured
      "static const syslog_param params[] = {{\"origin@1\", \"ip\", \"::1\"}};\n"
      "#define structured_macro(priority, ...) "
      "MINISYSLOG_LOG_STRUCTURED(priority, \"ID\", params, 1, __VA_ARGS__)\n"
      "#define structured_function(priority, ...) "
      "minisyslog::log_structured(priority, \"ID\", params, 1, __VA_ARGS__)\n")
  endif()
  string(CONCAT text
    "${define}#include <cstddef>\n#include <string>\n#include <string_view>\n"
    "#include <minisyslog/syslog.hpp>\n${structured}"
    "int call(std::size_t z, long l, long long ll, double d, int i, unsigned u, const char *s,\n"
    "         void *p, long double ld, const std::string &str, std::string_view sv, int *ip) {\n"
    "    (void)z; (void)l; (void)ll; (void)d; (void)i; (void)u; (void)s; (void)p;\n"
    "    (void)ld; (void)str; (void)sv; (void)ip;\n"
    "    return ${call};\n}\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(ways "MINISYSLOG_LOG|17" "structured_macro|17")
if(CXX20)
  list(APPEND ways "minisyslog::log|20" "structured_function|20")
endif()

set(failures "")
foreach(way IN LISTS ways)
  string(REPLACE "|" ";" way "${way}")
  list(GET way 0 spelling)
  list(GET way 1 standard)
  # The structured calls are the default mode's.
  set(modes default bsd)
  if(spelling MATCHES "^structured_")
    set(modes default)
  endif()
  foreach(mode IN LISTS modes)
    set(mode_rows "${rows}")
    set(mode_good "${good}")
    if(mode STREQUAL "bsd")
      set(mode_rows "${bsd_rows}")
      set(mode_good "${bsd_good}")
    endif()
    program("${mode_good}" "${spelling}" ${mode} source)
    compile("${source}" ${standard})
    if(NOT compiled)
      message(FATAL_ERROR "the good call does not compile with ${spelling} (${mode}):\n${compile_output}")
    endif()

    list(LENGTH mode_rows count)
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 3)
      math(EXPR reason_at "${at} + 1")
      math(EXPR directive_at "${at} + 2")
      list(GET mode_rows ${at} call)
      list(GET mode_rows ${reason_at} reason)
      list(GET mode_rows ${directive_at} directive)
      if(spelling STREQUAL "minisyslog::log" OR spelling STREQUAL "structured_function")
        string(REPLACE "_" " " reason "${reason}")
      endif()
      program("${call}" "${spelling}" ${mode} source)
      compile("${source}" ${standard})
      set(problem "")
      if(compiled)
        set(problem "compiled")
      elseif(NOT compile_output MATCHES "${reason}")
        set(problem "the message does not give the reason \"${reason}\"")
      elseif(NOT directive STREQUAL "")
        directive_as_chars("${directive}" chars)
        string(FIND "${compile_output}" "${chars}" found)
        if(found EQUAL -1)
          set(problem "the message does not name the directive ${directive} (${chars})")
        endif()
      endif()
      if(problem)
        string(APPEND failures "${spelling} (${mode}): ${call}: ${problem}\n${compile_output}\n")
      else()
        message(STATUS "refused, as it should be, with ${spelling} (${mode}): ${call}: ${reason} ${directive}")
      endif()
    endforeach()
  endforeach()
endforeach()

# The good call where the standard or consteval is missing: the header's
# own errors are one, which names what works.
function(expect_one_header_error spelling standard compiler what)
  program("${good}" "${spelling}" default source)
  compile("${source}" ${standard})
  string(REGEX MATCHALL "syslog\\.hpp:[0-9]+:[0-9]+: error" header_errors "${compile_output}")
  list(LENGTH header_errors count)
  get_filename_component(name "${compiler}" NAME)
  if(compiled OR NOT count EQUAL 1 OR NOT compile_output MATCHES "${what}")
    string(APPEND failures "${spelling}, C++${standard}, ${name}: compiled ${compiled}, "
      "${count} errors in the header, expected one naming \"${what}\":\n${compile_output}\n")
    set(failures "${failures}" PARENT_SCOPE)
  else()
    message(STATUS "refused, as it should be, with ${spelling}, C++${standard}, ${name}: ${what}")
  endif()
endfunction()
set(compilers ${CXX_COMPILER} ${OTHER_CXX_COMPILER})
foreach(compiler IN LISTS compilers)
  foreach(standard 11 14)
    expect_one_header_error(MINISYSLOG_LOG ${standard} ${compiler} "needs C\\+\\+17 or later")
  endforeach()
  expect_one_header_error(minisyslog::log 17 ${compiler}
    "minisyslog::log needs C\\+\\+20 .*MINISYSLOG_LOG\\(priority, format, \\.\\.\\.\\)")
  # C++20 without consteval: the function is missing with this compiler.
  file(WRITE "${WORK_DIR}/consteval.cpp" "#ifndef __cpp_consteval\n#error\n#endif\n")
  execute_process(COMMAND ${compiler} -std=c++20 -fsyntax-only "${WORK_DIR}/consteval.cpp"
    RESULT_VARIABLE has_no_consteval OUTPUT_QUIET ERROR_QUIET)
  if(has_no_consteval)
    expect_one_header_error(minisyslog::log 20 ${compiler} "minisyslog::log needs C\\+\\+20 .*MINISYSLOG_LOG")
  endif()
endforeach()

# BSD's LOG_MASK in C.
file(WRITE "${WORK_DIR}/mask.c"
  "#include <minisyslog/syslog.h>\nint main(void) { return setlogmask(LOG_MASK(LOG_ERR)); }\n")
execute_process(COMMAND ${C_COMPILER} -std=c99 -fsyntax-only -I${INCLUDE_DIR} "${WORK_DIR}/mask.c"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT "${out}${err}" MATCHES "LOG_MASK")
  string(APPEND failures "C: LOG_MASK (${status}):\n${out}${err}\n")
else()
  message(STATUS "refused, as it should be: LOG_MASK in C")
endif()

if(failures)
  message(FATAL_ERROR "calls that should not compile, or not for their own reason:\n${failures}")
endif()

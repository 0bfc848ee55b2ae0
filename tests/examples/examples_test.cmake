# Installs the build tree into a fresh prefix, configures examples/ as a
# project of its own with find_package, builds it and runs each program in a
# directory of its own; its log file lands next to it, named after it with
# ".log" added. The examples of TCP and local sockets run under RECEIVER,
# which listens, hands the example its destination and prints what arrived.
#
# Expects EXAMPLES_DIR, RECEIVER and what against_install.cmake expects.

include(${CMAKE_CURRENT_LIST_DIR}/../support/against_install.cmake)

# Runs an example in a fresh directory; sets example_output (stdout) and
# example_log (its log file, empty when none was written) in the caller.
function(run_example name)
  set(directory "${WORK_DIR}/run-${name}")
  file(REMOVE_RECURSE "${directory}")
  file(MAKE_DIRECTORY "${directory}")
  file(REAL_PATH "${WORK_DIR}/build/${name}" program)
  set(log_path "${program}.log")
  file(REMOVE "${log_path}")
  set(command "${WORK_DIR}/build/${name}" ${ARGN})
  if(receiver_kind)
    set(command "${RECEIVER}" ${receiver_kind} ${command})
  endif()
  execute_process(COMMAND ${command} WORKING_DIRECTORY "${directory}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${name} ${ARGN} (${status}) printed \"${out}\" and on stderr \"${err}\"")
  endif()
  set(log "")
  if(EXISTS "${log_path}")
    file(READ "${log_path}" log)
  endif()
  set(example_log_path "${log_path}" PARENT_SCOPE)
  set(example_output "${out}" PARENT_SCOPE)
  set(example_log "${log}" PARENT_SCOPE)
  message(STATUS "${name} ${ARGN}:\n${out}")
endfunction()

function(expect_match what text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: \"${text}\" does not match \"${pattern}\"")
  endif()
endfunction()

function(expect_equal what text expected)
  if(NOT text STREQUAL expected)
    message(FATAL_ERROR "${what}: \"${text}\", expected \"${expected}\"")
  endif()
endfunction()

install_build()
build_against_install("${EXAMPLES_DIR}" "${WORK_DIR}/build")

set(stamp "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]")

# The syslog interface from C: the two announcements and the two messages
# that pass the mask, echoed, then the log file's name; the file holds the
# same lines under their priorities (local0: 128 plus the level).
run_example(log_messages)
set(tag "example\\[[0-9]+\\]: ")
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" log_path_pattern "${example_log_path}")
expect_match(log_messages "${example_output}"
  "^${stamp} ${tag}syslog client at [0-9.]+ started\\.\n${stamp} ${tag}Logging to host 127\\.0\\.0\\.1 \\(127\\.0\\.0\\.1\\)\n${stamp} ${tag}disk /var is 91% full\n${stamp} ${tag}cannot open settings\\.ini: [^\n]+\nlog file: ${log_path_pattern}\n$")
expect_match("log_messages' log file" "${example_log}"
  "^\n<134>${stamp} ${tag}syslog client at [^\n]+\n<134>${stamp} ${tag}Logging to host [^\n]+\n<132>${stamp} ${tag}disk /var is 91% full\n<131>${stamp} ${tag}cannot open settings\\.ini: [^\n]+\n$")

# printk with %v and %q on raw bytes.
run_example(show_bytes)
string(CONCAT bytes_expected
  "11 bytes\n"
  "visible: OK^@^A\tA\"\\M-^[^M^J\n"
  "quoted:  \"OK\\x00\\x01\\tA\\\"\\\\\\x9b\\x0d\\n\"\n"
  "as text: \"OK\"\n"
  "cut to 7: \\x01\\x0\n")
expect_equal(show_bytes "${example_output}" "${bytes_expected}")

# The daemon's host from the command line: 127.0.0.1, then no daemon at all.
# Priorities below 100 are padded to three columns in the file.
run_example(loghost 127.0.0.1)
expect_equal(loghost "${example_output}" "127.0.0.1: result 0, log file ${example_log_path}\n")
expect_match("loghost's log file" "${example_log}"
  "^\n< 30>${stamp} loghost: syslog client at [^\n]+\n< 30>${stamp} loghost: Logging to host 127\\.0\\.0\\.1 \\(127\\.0\\.0\\.1\\)\n< 29>${stamp} loghost: hello, daemon on 127\\.0\\.0\\.1\n$")
run_example(loghost 0.0.0.0)
expect_equal(loghost "${example_output}" "0.0.0.0: result 0, log file ${example_log_path}\n")
expect_match("loghost's log file" "${example_log}"
  "^\n< 29>${stamp} loghost: hello, daemon on 0\\.0\\.0\\.0\n$")

# One example per kind of destination; the time stamp of RFC 5424, its
# host name and process id vary.
set(rfc5424 "1 [0-9-]+T[0-9:.]+[+-][0-9][0-9]:[0-9][0-9] [^ ]+ tcp-example [0-9]+ - - ")
set(receiver_kind tcp)
run_example(tcp)
expect_match(tcp "${example_output}"
  "^tcp://127\\.0\\.0\\.1:[0-9]+: 0 messages not sent\nreceived: <142>${rfc5424}syslog client at [^\n]+ started\\.\nreceived: <142>${rfc5424}Logging to host tcp://127\\.0\\.0\\.1:[0-9]+ \\(127\\.0\\.0\\.1\\)\nreceived: <141>${rfc5424}order 1042 shipped\nreceived: <140>${rfc5424}stock of widgets below 10\n$")

foreach(kind local-datagram local-stream)
  set(receiver_kind ${kind})
  run_example(local_socket)
  set(tag "local-example\\[[0-9]+\\]: ")
  expect_match("local_socket, ${kind}" "${example_output}"
    "^/[^\n]+/log: 0 messages not sent\nreceived: <38>${tag}syslog client at [^\n]+ started\\.\nreceived: <38>${tag}Logging to host /[^\n]+/log\nreceived: <38>${tag}user alice logged in\nreceived: <35>${tag}cannot read /etc/app\\.conf: Permission denied\n$")
endforeach()
set(receiver_kind "")

# The log file alone, at a path of the test's choice.
set(file_only_log "${WORK_DIR}/file_only_chosen.log")
file(REMOVE "${file_only_log}")
run_example(file_only "${file_only_log}")
expect_equal(file_only "${example_output}" "logged to ${file_only_log}\n")
file(READ "${file_only_log}" file_only_text)
expect_match("file_only's log file" "${file_only_text}"
  "^\n<158>${stamp} file-example: job 7 started\n<155>${stamp} file-example: job 7 failed: disk full\n$")

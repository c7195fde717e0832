# Runs `ORVORUN validate MODULE --strictness STRICTNESS --jobs 2 EXTRA...`
# and checks what it says of the module's one class CLASS:
#   EXIT     the exit code that it must give;
#   TIME_LIMIT  the children's time limit (ARGS may give another);
#   KIND     (exit 1) a regular expression of the kind of fault that the
#            module has: at least one finding, from a test whose name starts
#            with FROM, must be of that kind, and every finding must, since
#            the module has no other fault;
#   CLEAN    (optional) the start of the names of tests that take none of
#            the faulty path: none of them may give a finding, in any variant
#            (under a host choice, with an allocation failing);
#   TEXT     (optional) a text that the output (stdout and stderr) must hold.
# A line on stdout that reports a test (`<class>: <test>...`) must name
# CLASS and be either a pass or a finding in the finding format, of a known
# kind. FROM and CLEAN must be tests that the validator lists at that
# strictness, so that neither check can hold for want of the test.
# EMULATOR runs a cross-built runner (Wine for the Windows build).
include(${CMAKE_CURRENT_LIST_DIR}/../take_line.cmake)


string(REPLACE "|" ";" args "${ARGS}")
set(shown_cmd "${ORVORUN} validate ${MODULE} --strictness ${STRICTNESS} ${EXTRA} ${args}")

# The tests that the run is to hold.
if(NOT FROM STREQUAL "" OR NOT CLEAN STREQUAL "")
  execute_process(COMMAND ${EMULATOR} ${ORVORUN} validate --list ${MODULE} --strictness ${STRICTNESS} ${args}
    RESULT_VARIABLE code OUTPUT_VARIABLE listed ERROR_VARIABLE err TIMEOUT 120)
  foreach(name IN ITEMS "${FROM}" "${CLEAN}")
    if(NOT name STREQUAL "" AND NOT listed MATCHES "(^|\n)[ \t]*${name}")
      message(FATAL_ERROR "${shown_cmd} --list has no test ${name}...\n--- stdout\n${listed}\n--- stderr\n${err}")
    endif()
  endforeach()
endif()

execute_process(COMMAND ${EMULATOR} ${ORVORUN} validate ${MODULE} --strictness ${STRICTNESS} --jobs 2 --time-limit ${TIME_LIMIT} ${EXTRA} ${args}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 3000)
set(shown "${shown_cmd}\n--- stdout\n${out}\n--- stderr\n${err}")
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT}\n${shown}")
endif()

if(NOT TEXT STREQUAL "")
  string(FIND "${out}${err}" "${TEXT}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the output does not say '${TEXT}'\n${shown}")
  endif()
endif()

set(kinds "crash|abort|hang|misuse|leak|open context|stale attachment|work for a freed object|overrun|format|round trip|allocation per message")
set(variant "( under [^ =]+=[^ ]+)*( with allocation [0-9]+ failing)?")
set(found FALSE)
string(REPLACE "\r" "" rest "${out}")
while(NOT rest STREQUAL "")
  take_line(rest line)
  # Not about a test: a blank line, the summary.
  if(NOT line MATCHES "^([^ :]+): ([a-z-]+/[^ :]*)")
    continue()
  endif()
  set(test_name "${CMAKE_MATCH_2}")
  if(NOT CMAKE_MATCH_1 STREQUAL CLASS)
    message(FATAL_ERROR "a test of a class other than ${CLASS}: '${line}'\n${shown}")
  endif()
  if(line MATCHES "^[^ ]+ [^ ]+: passed$")
    continue()
  endif()
  if(NOT line MATCHES "^[^ ]+ [^ ]+${variant}: (${kinds}): .")
    message(FATAL_ERROR "neither a pass nor a finding: '${line}'\n${shown}")
  endif()
  if(NOT EXIT STREQUAL "1")
    message(FATAL_ERROR "a finding, from a run that must find nothing: '${line}'\n${shown}")
  endif()
  if(NOT CLEAN STREQUAL "" AND test_name MATCHES "^${CLEAN}")
    message(FATAL_ERROR "${test_name} takes a path without the fault, yet: '${line}'\n${shown}")
  endif()
  if(NOT line MATCHES "^[^ ]+ [^ ]+${variant}: (${KIND}): ")
    message(FATAL_ERROR "a finding of another kind than ${KIND}: '${line}'\n${shown}")
  endif()
  if(test_name MATCHES "^${FROM}")
    set(found TRUE)
  endif()
endwhile()

if(EXIT STREQUAL "1" AND NOT found)
  message(FATAL_ERROR "no finding of kind ${KIND} from a test ${FROM}...\n${shown}")
endif()

# Runs `ORVORUN validate MODULE --strictness STRICTNESS --jobs 2` and checks
# what it says of the module's one class CLASS:
#   EXIT     the exit code that it must give;
#   KIND     (exit 1) a regular expression of the kinds, one of which a finding
#            of a test whose name matches TEST must have;
#   CLEAN    (optional) the start of the names of tests of which no finding
#            may be given, in any variant (under a host choice, with an
#            allocation failing);
#   TEXT     (exit 3) a text that the output (stdout and stderr) must hold.
# Every line on stdout must be a finding about CLASS, in the finding format
# and of a known kind, so a run that says anything else, or names another
# class, fails.
# EMULATOR runs a cross-built runner (Wine for the Windows build).
execute_process(COMMAND ${EMULATOR} ${ORVORUN} validate ${MODULE} --strictness ${STRICTNESS} --jobs 2
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 1200)

set(shown "--- stdout\n${out}\n--- stderr\n${err}")
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT}\n${shown}")
endif()

if(DEFINED TEXT AND NOT TEXT STREQUAL "")
  string(FIND "${out}${err}" "${TEXT}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the output does not say '${TEXT}'\n${shown}")
  endif()
endif()

set(kinds "crash|abort|hang|misuse|leak|open context|stale attachment|work for a freed object|overrun|format")
set(variant "( under [^ =]+=[^ ]+)*( with allocation [0-9]+ failing)?")
set(found FALSE)
# Line by line with string(FIND): a finding's detail may hold the ; and []
# that a CMake list would split or join on.
string(REPLACE "\r" "" rest "${out}")
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" eol)
  if(eol LESS 0)
    set(line "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${eol} line)
    math(EXPR next "${eol} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^${CLASS}: ([^ ]+)${variant}: (${kinds}): .")
    message(FATAL_ERROR "not a finding about ${CLASS}: '${line}'\n${shown}")
  endif()
  set(test_name "${CMAKE_MATCH_1}")
  if(DEFINED CLEAN AND NOT CLEAN STREQUAL "" AND test_name MATCHES "^${CLEAN}")
    message(FATAL_ERROR "${CLEAN} takes a path without the fault, yet: '${line}'\n${shown}")
  endif()
  if(DEFINED KIND AND NOT KIND STREQUAL "" AND test_name MATCHES "^${TEST}"
     AND line MATCHES "^${CLASS}: [^ ]+${variant}: (${KIND}): ")
    set(found TRUE)
  endif()
endwhile()

if(DEFINED KIND AND NOT KIND STREQUAL "" AND NOT found)
  message(FATAL_ERROR "no finding of kind ${KIND} from a test ${TEST}...\n${shown}")
endif()

# Runs scripts/memcheck.py over tests that fail on purpose and checks each
# report: the test's own failure first, valgrind's excerpt after it.
#   -DPYTHON=exe -DMEMCHECK=memcheck.py   the script
#   -DPROGRAM=exe                         deliberate.cpp's tests
#   -DFAILING_SCRIPT=file                 a cmake -P test that fails
#   -DWORK=dir                            where the script's build folder goes
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# name>command ("|"-joined)>label ("none" for none); then the texts that
# each failing test's report must hold, in this order.
set(cases
  "assertion>${PROGRAM}|--gtest_filter=Deliberate.AssertionFails>none"
  "memory>${PROGRAM}|--gtest_filter=Deliberate.MemoryError>none"
  "both>${PROGRAM}|--gtest_filter=Deliberate.Both>none"
  "script>${CMAKE_COMMAND}|-P|${FAILING_SCRIPT}>none"
  "passes>${PROGRAM}|--gtest_filter=Deliberate.Passes>none"
  "left_out>${PROGRAM}|--gtest_filter=Deliberate.Both>memory-fault")
set(expect_assertion
  "memcheck: FAILED deliberate.assertion (exit code 1" "-- the test's output:"
  "[ RUN      ] Deliberate.AssertionFails" "before: step 0 of" "lines left out"
  "Failure" "the deliberate assertion" "after: step 0 of" "lines left out"
  "[  FAILED  ] 1 test, listed below:" "-- valgrind: no memory errors")
set(expect_memory
  "memcheck: FAILED deliberate.memory (exit code 97" "-- the test's output:"
  "[       OK ] Deliberate.MemoryError" "[  PASSED  ] 1 test."
  "-- valgrind: " "Command: ${PROGRAM}" "ERROR SUMMARY: 2 errors" "Invalid read of size 4" "memory_error"
  "definitely lost in loss record" "LEAK SUMMARY:")
set(expect_both
  "memcheck: FAILED deliberate.both" "-- the test's output:" "Failure"
  "the deliberate assertion beside a memory error" "[  FAILED  ] Deliberate.Both"
  "-- valgrind: " "Invalid read of size 4" "definitely lost")
set(expect_script
  "memcheck: FAILED deliberate.script (exit code 1" "-- the test's output:"
  "CMake Error at ${FAILING_SCRIPT}" "the deliberate problem: exit code 0, not 1"
  "lines left out" "-- valgrind: no memory errors")

set(tests "")
foreach(case IN LISTS cases)
  string(REPLACE ">" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 command)
  list(GET fields 2 label)
  string(REPLACE "|" "\", \"" command "${command}")
  set(props "")
  if(NOT label STREQUAL "none")
    set(props "{\"name\": \"LABELS\", \"value\": [\"${label}\"]}")
  endif()
  list(APPEND tests "{\"name\": \"deliberate.${name}\", \"command\": [\"${command}\"], \"properties\": [${props}]}")
endforeach()
list(JOIN tests ",\n  " tests)
file(WRITE "${WORK}/tests.json" "{\"tests\": [\n  ${tests}\n]}\n")

execute_process(COMMAND ${PYTHON} ${MEMCHECK} ${WORK} 2
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(NOT code EQUAL 1)
  string(APPEND problems "exit code ${code}, not 1\n")
endif()
string(FIND "${out}" "memcheck: 1 passed, 4 failed, 1 skipped\n" at)
if(at EQUAL -1)
  string(APPEND problems "no tally of 1 passed, 4 failed, 1 skipped\n")
endif()
foreach(name IN ITEMS passes left_out)
  string(FIND "${out}" "FAILED deliberate.${name} " at)
  if(NOT at EQUAL -1)
    string(APPEND problems "a report of deliberate.${name}\n")
  endif()
endforeach()
foreach(name IN ITEMS assertion memory both script)
  # The report runs from its heading to the next report or the tally.
  string(FIND "${out}" "memcheck: FAILED deliberate.${name} " at)
  if(at EQUAL -1)
    string(APPEND problems "no report of deliberate.${name}\n")
    continue()
  endif()
  string(SUBSTRING "${out}" ${at} -1 report)
  string(SUBSTRING "${report}" 1 -1 after_heading)
  string(FIND "${after_heading}" "memcheck: " end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${report}" 0 ${end} report)
  endif()
  set(rest "${report}")
  foreach(text IN LISTS expect_${name})
    string(FIND "${rest}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems "deliberate.${name}: no \"${text}\" after what came before it\n")
      break()
    endif()
    string(LENGTH "${text}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
  # Bounded: not the thousands of lines of the test's whole output.
  string(REGEX MATCHALL "\n" lines "${report}")
  list(LENGTH lines lines)
  if(lines GREATER 150)
    string(APPEND problems "deliberate.${name}: a report of ${lines} lines\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}-- the script's output:\n${out}-- its standard error:\n${err}")
endif()

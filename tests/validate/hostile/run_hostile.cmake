# Runs a tool once over hostile modules, checks what it says, and that no
# process that the modules made is left:
#   -DCOMMAND=a|b|c     the command and its arguments
#   -DWORKDIR=DIR       the folder that it runs in
#   -DEXIT=N            the exit code that it must give
#   -DOUT=RE1&&RE2      regular expressions, each matched by exactly one
#                       line of standard output
#   -DERR=T1&&T2        texts that standard error must hold
#   -DPIDS=FILE         where the modules write the pids of their processes
#   -DMIN_PIDS=N        how many it must hold at least: the act was done
include(${CMAKE_CURRENT_LIST_DIR}/../take_line.cmake)

string(REPLACE "|" ";" command "${COMMAND}")
file(REMOVE "${PIDS}")
set(ENV{HOSTILE_PIDS} "${PIDS}")
execute_process(COMMAND ${command} WORKING_DIRECTORY "${WORKDIR}"
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 200)

set(problems "")
if(NOT "${code}" STREQUAL "${EXIT}")
  string(APPEND problems "exit code ${code}, not ${EXIT}\n")
endif()

string(REPLACE "\r" "" rest "${out}")
string(REPLACE "&&" ";" patterns "${OUT}")
set(index 0)
foreach(pattern IN LISTS patterns)
  set(count_${index} 0)
  math(EXPR index "${index} + 1")
endforeach()
while(NOT rest STREQUAL "")
  take_line(rest line)
  set(index 0)
  foreach(pattern IN LISTS patterns)
    if(line MATCHES "${pattern}")
      math(EXPR count_${index} "${count_${index}} + 1")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endwhile()
set(index 0)
foreach(pattern IN LISTS patterns)
  if(NOT count_${index} EQUAL 1)
    string(APPEND problems "${count_${index}} lines of standard output match ${pattern}, not one\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

string(REPLACE "&&" ";" texts "${ERR}")
foreach(text IN LISTS texts)
  string(FIND "${err}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND problems "standard error does not say: ${text}\n")
  endif()
endforeach()

# A process of this run's that is still there: where /proc tells, one whose
# environment names this run's file (a pid taken again by another process
# does not count, nor does a zombie, which has no environment any more).
set(pids "")
if(EXISTS "${PIDS}")
  file(STRINGS "${PIDS}" pids)
endif()
list(LENGTH pids count)
if(count LESS MIN_PIDS)
  string(APPEND problems "${count} pids in ${PIDS}, not at least ${MIN_PIDS}: the act was not done\n")
endif()
set(alive [=[
if [ -r /proc/self/environ ]; then
  { tr '\0' '\n' < "/proc/$1/environ"; } 2>/dev/null | grep -qxF "HOSTILE_PIDS=$2"
else
  kill -0 "$1" 2>/dev/null
fi]=])
set(left "${pids}")
foreach(attempt RANGE 50)
  set(still "")
  foreach(pid IN LISTS left)
    execute_process(COMMAND sh -c "${alive}" sh ${pid} "${PIDS}" RESULT_VARIABLE there)
    if(there EQUAL 0)
      list(APPEND still ${pid})
    endif()
  endforeach()
  set(left "${still}")
  if(left STREQUAL "")
    break()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
endforeach()
if(NOT left STREQUAL "")
  execute_process(COMMAND kill -9 ${left})
  string(APPEND problems "processes left after the run (killed now): ${left}\n")
endif()

if(problems)
  message(FATAL_ERROR "${problems}-- command: ${command} (in ${WORKDIR})\n-- standard output:\n${out}-- standard error:\n${err}")
endif()

# Runs ORVORUN with the ;-list ARGS; passes when it exits with EXIT and its
# output (stdout, then stderr) matches PATTERN.
# EMULATOR runs a cross-built runner (Wine for the Windows build).
execute_process(COMMAND ${EMULATOR} ${ORVORUN} ${ARGS}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT}\n--- stdout\n${out}\n--- stderr\n${err}")
endif()
if(NOT "${out}${err}" MATCHES "${PATTERN}")
  message(FATAL_ERROR "output does not match '${PATTERN}'\n--- stdout\n${out}\n--- stderr\n${err}")
endif()

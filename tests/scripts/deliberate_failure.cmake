# A cmake -P test that fails on purpose, as the validator's expectations do:
# its problems first, then a long output that would push them out of a
# report of only the last part.
set(noise "")
foreach(i RANGE 2000)
  string(APPEND noise "validator: step ${i} of the deliberate run\n")
endforeach()
message(FATAL_ERROR "the deliberate problem: exit code 0, not 1\n-- standard output:\n${noise}")

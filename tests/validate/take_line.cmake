# Takes the first line off the text in the variable named text_var, into the
# variable named line_var. The validator's report is read this way, line by
# line with string(FIND), because a line may hold the ; and [] that a CMake
# list would split or join on.
function(take_line text_var line_var)
  set(text "${${text_var}}")
  string(FIND "${text}" "\n" eol)
  if(eol LESS 0)
    set(${line_var} "${text}" PARENT_SCOPE)
    set(${text_var} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${text}" 0 ${eol} first)
    math(EXPR next "${eol} + 1")
    string(SUBSTRING "${text}" ${next} -1 after)
    set(${line_var} "${first}" PARENT_SCOPE)
    set(${text_var} "${after}" PARENT_SCOPE)
  endif()
endfunction()

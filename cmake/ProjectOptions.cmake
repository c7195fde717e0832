# Build options shared by every target of the project.

# Off by default, so that a plain build with any compiler goes through; the
# presets (and so CI) turn it on.
option(VESK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(VESK_BUILD_TESTS "Build the tests" ON)
option(VESK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Warnings for the project's own targets.
function(vesk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(VESK_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wcast-align -Wformat=2 -Wundef -Wnull-dereference)
    if(VESK_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

if(VESK_SANITIZE)
  # Calls through the host's generic method pointer are the plug-in ABI's own
  # convention (the record type in a method's first parameter differs from
  # the host's void *), so the function-type check is left out; every other
  # check of both sanitizers stays on and stops at the first report.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=function
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Modules expose ext_main alone: everything else is hidden.
function(vesk_module target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
    if(VESK_SANITIZE)
      # The sanitizers' runtime lives in the program that loads the module.
      target_link_options(${target} PRIVATE -Wl,-z,undefs)
    endif()
  endif()
endfunction()

# Reads the module DLL's export and import tables with objdump on the build
# machine, apart from Windows' own loader:
#
#   cmake -DOBJDUMP=... -DDLL=... -DHOST_API_DLL=orvoapi.dll -P check_pe_tables.cmake
#
# Fails unless ext_main is the one export and every import is the host API
# DLL or a DLL that Windows itself provides.

cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP DLL HOST_API_DLL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}: ${errors}")
endif()
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exports "")
set(imports "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names OFF)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT exports STREQUAL "ext_main")
  message(FATAL_ERROR "exports of ${DLL} are [${exports}], not [ext_main] alone")
endif()

# DLLs of Windows itself that a MinGW-w64 build may import.
set(system_dlls kernel32.dll msvcrt.dll ucrtbase.dll ntdll.dll user32.dll advapi32.dll)
string(TOLOWER "${HOST_API_DLL}" host_api)
set(found_host OFF)
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lname)
  if(lname STREQUAL host_api)
    set(found_host ON)
  elseif(NOT lname IN_LIST system_dlls AND NOT lname MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${DLL} imports ${name}, which is neither ${HOST_API_DLL} nor a system DLL "
                        "(all imports: ${imports})")
  endif()
endforeach()
if(NOT found_host)
  message(FATAL_ERROR "${DLL} does not import ${HOST_API_DLL} (imports: ${imports})")
endif()
message(STATUS "exports: ${exports}; imports: ${imports}")

# The module as a Windows DLL: the DLL entry, the resources that the host
# and Windows read (module properties, version, manifest), ext_main as the
# one export, and the compiler's runtime linked in, so that the DLL imports
# from the host API DLL and the system's own DLLs only.

set(_vesk_res_src ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(_vesk_res_bin ${CMAKE_CURRENT_BINARY_DIR}/resources)

set(VESK_RC_PROPERTIES ${_vesk_res_src}/objectproperties.json)
set(VESK_RC_MANIFEST ${_vesk_res_src}/veskforward.manifest)
set(VESK_RC_VERSION ${CMAKE_PROJECT_VERSION})
set(VESK_RC_VERSION_COMMAS "")
foreach(_vesk_part IN ITEMS MAJOR MINOR PATCH TWEAK)
  set(_vesk_n "${CMAKE_PROJECT_VERSION_${_vesk_part}}")
  if(_vesk_n STREQUAL "")
    set(_vesk_n 0)
  endif()
  list(APPEND VESK_RC_VERSION_COMMAS ${_vesk_n})
endforeach()
list(JOIN VESK_RC_VERSION_COMMAS "," VESK_RC_VERSION_COMMAS)

# @VARIABLES@ at configure time, then the DLL's file name at generate time.
configure_file(${_vesk_res_src}/veskforward.rc.in ${_vesk_res_bin}/veskforward.rc.in @ONLY)
file(GENERATE OUTPUT ${_vesk_res_bin}/veskforward.rc INPUT ${_vesk_res_bin}/veskforward.rc.in)

# The resources build apart from the module's C++ sources: the resource
# compiler takes none of the C++ compiler's options.
add_library(veskforward_resources OBJECT ${_vesk_res_bin}/veskforward.rc)
set_source_files_properties(${_vesk_res_bin}/veskforward.rc PROPERTIES
  GENERATED TRUE
  OBJECT_DEPENDS "${VESK_RC_PROPERTIES};${VESK_RC_MANIFEST}")

target_sources(veskforward PRIVATE ${PROJECT_SOURCE_DIR}/platform/dllmain.cpp)
target_link_libraries(veskforward PRIVATE veskforward_resources)
# ext_main is marked for export; nothing else is exported, even from the
# archives linked in. -static takes the archives of libgcc, libstdc++ and
# winpthread (the toolchain file sets it too; this holds for any MinGW).
if(MINGW)
  target_link_options(veskforward PRIVATE -static -Wl,--exclude-all-symbols)
endif()

unset(_vesk_res_src)
unset(_vesk_res_bin)
unset(_vesk_n)
unset(_vesk_part)

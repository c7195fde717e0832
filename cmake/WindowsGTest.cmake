# GoogleTest and GoogleMock for a cross build to Windows.
#
# Debian's libgtest-dev and libgmock-dev hold archives for the build machine
# only, so a Windows build compiles them from the sources that the same
# packages install (/usr/src/googletest) as part of the build. The targets
# GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main then
# exist before the project asks for GTest, and a small package file in the
# build tree makes find_package(GTest) take them as found.
#
# The toolchain file includes this right after the project() command
# (CMAKE_PROJECT_veskforward_INCLUDE). It also makes the build's programs and
# DLLs land in one folder, bin/, so that each program finds the host API DLL
# beside itself, as Windows looks for a program's DLLs.

if(NOT WIN32)
  return()
endif()

if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Windows tests are listed when they run rather than right after they are
# built: listing them needs Wine, and a test run needs it anyway.
if(NOT DEFINED CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

if(TARGET GTest::gtest OR (DEFINED VESK_BUILD_TESTS AND NOT VESK_BUILD_TESTS))
  return()
endif()

set(VESK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources for cross builds (Debian package googletest)")
if(NOT EXISTS ${VESK_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR
    "No GoogleTest sources in ${VESK_GOOGLETEST_SOURCE_DIR}: "
    "install the Debian package googletest (scripts/install-windows-deps.sh)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(gtest_build_tests OFF CACHE BOOL "" FORCE)
set(gmock_build_tests OFF CACHE BOOL "" FORCE)
# GoogleTest is a static library linked into each test program, like the
# compiler's runtime.
set(_vesk_shared_libs ${BUILD_SHARED_LIBS})
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${VESK_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
set(BUILD_SHARED_LIBS ${_vesk_shared_libs})
unset(_vesk_shared_libs)

# GoogleTest's headers are not the project's: no warnings from them. As in
# Debian's packages, where both live in /usr/include, the GoogleMock headers
# are found wherever the GoogleTest headers are.
set(_vesk_gtest_includes
  ${VESK_GOOGLETEST_SOURCE_DIR}/googletest/include
  ${VESK_GOOGLETEST_SOURCE_DIR}/googlemock/include)
foreach(_vesk_gtest_target IN ITEMS gtest gtest_main gmock gmock_main)
  if(TARGET ${_vesk_gtest_target})
    set_property(TARGET ${_vesk_gtest_target} APPEND PROPERTY
      INTERFACE_INCLUDE_DIRECTORIES ${_vesk_gtest_includes})
    get_target_property(_vesk_dirs ${_vesk_gtest_target} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${_vesk_gtest_target} PROPERTIES
      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_vesk_dirs}")
  endif()
endforeach()
unset(_vesk_gtest_includes)
unset(_vesk_gtest_target)
unset(_vesk_dirs)

# find_package(GTest) in config mode finds this file and nothing else.
set(_vesk_gtest_config_dir ${CMAKE_BINARY_DIR}/_deps/gtest-config)
file(WRITE ${_vesk_gtest_config_dir}/GTestConfig.cmake
  "# Written by cmake/WindowsGTest.cmake: the GTest targets are built in this tree.\n"
  "set(GTest_FOUND TRUE)\n")
set(GTest_DIR ${_vesk_gtest_config_dir} CACHE PATH "GTest built in this tree" FORCE)
unset(_vesk_gtest_config_dir)

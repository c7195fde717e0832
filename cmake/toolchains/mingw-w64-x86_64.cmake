# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# variant of gcc, whose libstdc++ has std::thread and std::mutex), run here
# under Wine.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# or the "windows" preset. Every program and DLL links the compiler's runtime
# (libgcc, libstdc++, winpthread) statically, so that a module DLL needs
# nothing beyond the host API DLL and the system's own DLLs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESK_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${VESK_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VESK_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VESK_MINGW_TRIPLE}-windres REQUIRED)

# Headers, libraries and packages come from the cross tree, or from the
# prefixes that the build names itself (CMAKE_PREFIX_PATH: packages built
# for this target, such as the layer installed by its package test), never
# from the build machine's /usr; programs (python, objdump) come from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C99 printf family of MinGW-w64 rather than the Microsoft runtime's, in C
# as g++ already has it in C++: the same formats (%zu, %lld, %g) print the
# same text as on Linux.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# -static makes the linker take the archive of every runtime library that
# has one (libgcc, libstdc++, libwinpthread); system DLLs and the project's
# own DLLs are still imported through their import libraries.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

# Windows programs that CMake and CTest run (tests, test discovery, the
# runner) go through Wine, headless, in a prefix of this build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix=${CMAKE_BINARY_DIR}/wine")

# GoogleTest for this target is built from Debian's sources in the build
# itself (libgtest-dev holds Linux archives only).
if(NOT DEFINED CMAKE_PROJECT_veskforward_INCLUDE)
  set(CMAKE_PROJECT_veskforward_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/../WindowsGTest.cmake")
endif()

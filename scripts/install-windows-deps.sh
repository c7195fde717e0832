#!/usr/bin/env bash
# Installs the Debian packages that the Windows x64 build and its tests need
# (the MinGW-w64 cross compiler, Wine, GoogleTest's sources), when the machine
# lacks them. Safe to run again: it installs only what is missing.
set -euo pipefail

# Console programs under Wine need none of its recommended extras (fonts,
# sound, desktop integration).
exec "$(dirname "$0")/install-packages.sh" --no-recommends cmake ninja-build gcc-mingw-w64-x86-64-posix \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64 googletest util-linux "$@"

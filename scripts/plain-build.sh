#!/usr/bin/env bash
# Builds the project as a packager would, without the presets:
#
#   cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release && cmake --build build/plain
#
# with CMake's default generator, compiler and options (warnings are not
# errors there), then runs the tests of that build. The build must still be
# free of warnings at Release's -O3: the script fails on any warning that the
# configuration or the compiler prints.
#
#   scripts/plain-build.sh [BUILD_DIR]      (default build/plain)
#
# CC and CXX choose other compilers, as CMake reads them (a new BUILD_DIR for
# each). Installs what a fresh machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=${1:-build/plain}
jobs=$(nproc)
mkdir -p "$build"
log=$build/plain-build.log

echo "== plain Release build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 || { cat "$log"; exit 1; }
# Every file is compiled again, so that a warning cannot hide in an earlier
# build of the same folder.
if ! CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --build "$build" --clean-first >>"$log" 2>&1; then
  cat "$log"
  exit 1
fi
if grep -q -i -E "warning:|CMake Warning" "$log"; then
  grep -i -E -m 10 -A 6 "warning:|CMake Warning" "$log"
  echo "the plain Release build printed warnings (all of its output: $log)" >&2
  exit 1
fi
ctest --test-dir "$build" -j "$jobs" --output-on-failure

#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck: a g++ debug build in
# build/memcheck, then every CTest test under valgrind, side by side. A test
# fails on any memory error or on memory that is definitely or indirectly
# lost; the modules that the tests load are checked with them. Tests
# labelled "battery" (the validator's whole batteries) or "memory-fault" (a
# module that faults on purpose) are left out. A failing test's report
# shows what the test itself printed (its failures, first and last lines),
# then valgrind's excerpt (scripts/memcheck.py).
#
#   scripts/memcheck.sh [ctest -R regex]
#
# Environment: MEMCHECK_BUILD, the build folder (default: build/memcheck);
# MEMCHECK_JOBS, the tests run side by side, and MEMCHECK_BUILD_JOBS, the
# build's jobs (default for both: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=${MEMCHECK_BUILD:-build/memcheck}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DVESK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${MEMCHECK_BUILD_JOBS:-$(nproc)}"

filter=()
if (($# > 0)); then filter=(-R "$1"); fi
ctest --test-dir "$build" --show-only=json-v1 "${filter[@]}" >"$build/tests.json"

python3 scripts/memcheck.py "$build" "${MEMCHECK_JOBS:-$(nproc)}"

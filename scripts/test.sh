#!/usr/bin/env bash
# Builds the project and runs every test suite: g++ debug, then clang with
# AddressSanitizer and UndefinedBehaviorSanitizer; the behaviour suites of
# both builds again under every host choice; a plain build without presets;
# then the Windows x64 build under Wine, a bounded run of each fuzz target,
# and the suite under valgrind's memcheck. Installs what a fresh machine
# lacks.
#
# VESK_SKIP="choices plain windows fuzz memcheck" leaves out the named later
# stages (for a quick run by hand; CI runs them all).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

skip=" ${VESK_SKIP:-} "
jobs=$(nproc)
for preset in debug asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
if [[ $skip != *" choices "* ]]; then
  # The behaviour suites again under every other answer the host may give,
  # with g++ and under the sanitizers.
  for preset in debug asan; do
    echo "== host choices ($preset)"
    ./scripts/test-choices.sh "build/$preset"
  done
fi
if [[ $skip != *" plain "* ]]; then ./scripts/plain-build.sh; fi

if [[ $skip != *" windows "* ]]; then
  VESK_LINUX_RUNNER=build/debug/tools/runner/orvorun ./scripts/test-windows.sh
fi
if [[ $skip != *" fuzz "* ]]; then
  echo "== fuzz smoke"
  FUZZ_SMOKE_SECONDS=${FUZZ_SMOKE_SECONDS:-60} ./scripts/fuzz-smoke.sh
fi
if [[ $skip != *" memcheck "* ]]; then
  echo "== memcheck"
  ./scripts/memcheck.sh
fi
echo "all tests passed"

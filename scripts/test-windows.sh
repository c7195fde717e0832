#!/usr/bin/env bash
# Builds the Windows x64 module DLL, the host API DLL, the tests and the
# runner with MinGW-w64 (the "windows" preset, in build/windows), runs every
# test suite under Wine, headless, and then runs the tour with the Windows
# runner and checks that it prints what the Linux runner prints, line ends
# aside.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-windows-deps.sh

jobs=$(nproc)
build=build/windows
wine_run=(cmake/toolchains/wine-run.sh "--prefix=$PWD/$build/wine")
export WINEPREFIX=$PWD/$build/wine
export WINEDEBUG=-all

# Wine's server and service processes end with this script.
stop_wine() {
  if [ -d "$WINEPREFIX" ]; then
    for server in /usr/lib/wine/wineserver wineserver; do
      if command -v "$server" >/dev/null 2>&1; then
        "$server" -k 2>/dev/null || true
        break
      fi
    done
  fi
}
trap stop_wine EXIT

echo "== windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# The Wine prefix is made (once per build folder) and Wine's server started
# before the tests, so that listing the first test program does not wait
# for it.
"${wine_run[@]}" cmd /c exit
ctest --preset windows -j "$jobs"

echo "== windows tour"
linux_runner=${VESK_LINUX_RUNNER:-build/debug/tools/runner/orvorun}
if [ ! -x "$linux_runner" ]; then
  cmake --preset debug >/dev/null
  cmake --build --preset debug -j "$jobs" --target orvorun
fi
tour=(examples/*.scn)
linux_out=$build/tour-linux.txt
windows_out=$build/tour-windows.txt
"$linux_runner" "${tour[@]}" >"$linux_out" 2>&1
"${wine_run[@]}" "$build/bin/orvorun.exe" "${tour[@]}" 2>&1 | tr -d '\r' >"$windows_out"
if ! diff -u "$linux_out" "$windows_out"; then
  echo "the Windows tour differs from the Linux tour (above: - Linux, + Windows)" >&2
  exit 1
fi
echo "the tour prints the same $(wc -l <"$windows_out") lines on Windows as on Linux"
echo "windows tests passed"

#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when the
# machine lacks them (and any more that are named). Safe to run again: it
# installs only what is missing.
set -euo pipefail

exec "$(dirname "$0")/install-packages.sh" cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev \
  libgmock-dev libbenchmark-dev valgrind python3 pkg-config libgraphviz-dev chromium "$@"

#!/usr/bin/env bash
# The main job: builds the project and shows what the module does. The tour
# (examples/*.scn) runs in the simulated host, step by step, and prints what
# happens to every message; each step's transcript is also checked against
# the one recorded beside it (examples/*.expected).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what the tour needs: the runner and the module that it loads.
cmake --build --preset release -j "$(nproc)" --target orvorun veskforward
echo
exec build/release/tools/runner/orvorun examples/*.scn

#!/usr/bin/env bash
# The main job: builds the project and shows what the module does.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "the tour is not written yet; the build is in build/release"

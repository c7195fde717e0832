#!/usr/bin/env bash
# A bounded run of every fuzz target for CI: each starts from its seed corpus
# alone and runs for FUZZ_SMOKE_SECONDS (default 60), the targets side by
# side. Fails when any target finds a failing input.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_FRESH=1 exec ./scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-60}" "$@"

#!/usr/bin/env bash
# The main job: builds the project and shows what the module does. The tour
# (examples/*.scn) runs in the simulated host, step by step, and prints what
# happens to every message; each step's transcript is also checked against
# the one recorded beside it (examples/*.expected), and each example is drawn
# as a page (the patch, its forwarding arrows and the steps) to open in a
# browser.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what the tour needs: the runner and the module that it loads.
cmake --build --preset release -j "$(nproc)" --target orvorun veskforward
echo

pages=build/release/tour
mkdir -p "$pages"
examples=(examples/*.scn)
failed=0
for scn in "${examples[@]}"; do
  [[ $scn == "${examples[0]}" ]] || echo
  echo "== $scn"
  # The runner compares the transcript with examples/NAME.expected itself.
  build/release/tools/runner/orvorun --html "$pages/$(basename "$scn" .scn).html" "$scn" ||
    failed=$((failed + 1))
done
echo
echo "pages of the examples, to open in a browser: $pages/*.html"
if ((failed)); then
  echo "$failed of ${#examples[@]} examples did not print the transcript recorded beside them (examples/*.expected)"
  exit 1
fi
echo "${#examples[@]} examples ran; each printed the transcript recorded beside it (examples/*.expected)"

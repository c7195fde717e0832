#!/usr/bin/env bash
# Draws the picture of the runner's page that docs/runner.md shows
# (docs/runner-page.png): orvorun, built as the tour builds it, draws
# tests/html/lifecycle.scn with --html, and headless Chromium takes a picture
# of the page opened at the statement "send hop 6" (a message that goes
# through two forwarding objects). Run it again when the page's look changes.
# ORVORUN=PATH uses that runner instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
if [[ -z ${ORVORUN:-} ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target orvorun veskforward
  ORVORUN=build/release/tools/runner/orvorun
fi
scenario=tests/html/lifecycle.scn
line=$(grep -n '^send hop 6$' "$scenario" | cut -d: -f1)
out=$(dirname "$ORVORUN")/runner-page
mkdir -p "$out"
"$ORVORUN" --html "$out/lifecycle.html" "$scenario" >/dev/null
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$out/profile" \
  --window-size=1400,820 --screenshot="$PWD/docs/runner-page.png" \
  "file://$PWD/$out/lifecycle.html#line=$line" 2>/dev/null
echo "docs/runner-page.png: $scenario at line $line"

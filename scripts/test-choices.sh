#!/usr/bin/env bash
# Runs the behaviour suites of the module and the layer (CTest label
# "behaviour") once under every value of every host choice other than its
# default, as the simulated host lists them itself (`orvorun --host-choices
# help`), so that a new choice or value is covered without a word here. A
# value that takes a count ("after:N") runs with the count 3.
#
#   scripts/test-choices.sh [build-dir]     (default build/debug, built)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/debug}
runner=$build/tools/runner/orvorun
jobs=$(nproc)
failed=()
while read -r name values _ default _; do
  for value in ${values//|/ }; do
    [[ $value == "$default" ]] && continue
    value=${value/:N/:3}
    log=$build/choice-$name-${value//:/-}.log
    echo "== host choice $name=$value"
    if ORVOSIM_CHOICES="$name=$value" ctest --test-dir "$build" -L behaviour -j "$jobs" \
         --output-on-failure >"$log" 2>&1; then
      grep 'tests passed' "$log"
    else
      grep -E '\((Failed|Timeout|Subprocess)' "$log" || true
      failed+=("$name=$value")
    fi
  done
done < <("$runner" --host-choices help)

if ((${#failed[@]})); then
  echo "behaviour suites failed under: ${failed[*]} (logs: $build/choice-*.log)"
  exit 1
fi
echo "behaviour suites passed under every host choice"

#!/usr/bin/env bash
# Runs the fuzz targets (libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer) for as long as one wants:
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]
#
# Targets: fuzz_patch, fuzz_names, fuzz_scenario (default: all that build).
# The targets run side by side, each for the given time (default 600 s).
# Each starts from its seed corpus in fuzz/corpus/<target>/ and from the
# inputs that earlier runs found, kept in build/fuzz/corpus/<target>/; an
# input that fails is written to build/fuzz/artifacts/<target>/ and the
# script exits non-zero. Executions are added up in build/fuzz/executions.txt.
#
# Environment: FUZZ_FRESH=1 starts from the seeds alone (the smoke run does);
# FUZZ_ARGS adds libFuzzer options.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
if (($# > 0)); then shift; fi
wanted=("$@")
if ((${#wanted[@]} == 0)); then wanted=(fuzz_patch fuzz_names fuzz_scenario); fi

./scripts/install-deps.sh

build=build/fuzz
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVESK_SANITIZE=ON -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF \
  -DVESK_PARTS="sim;vlib;forward;tools;fuzz" >/dev/null
targets=()
for t in "${wanted[@]}"; do
  if ninja -C "$build" -t query "$t" >/dev/null 2>&1; then
    targets+=("$t")
  else
    echo "fuzz: $t is not part of this build (its parts are missing); skipped"
  fi
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no target to run" >&2
  exit 1
fi
cmake --build "$build" --target "${targets[@]}" -j "${FUZZ_BUILD_JOBS:-4}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  if [ "${FUZZ_FRESH:-0}" = 1 ]; then
    work=$(mktemp -d "$build/fresh-$t.XXXXXX")
  fi
  mkdir -p "$work" "$build/artifacts/$t"
  seeds=("fuzz/corpus/$t")
  if [ "$t" = fuzz_scenario ]; then
    # The project's own scenarios are seeds as well (read, never written).
    for d in tests/scenarios examples; do [ -d "$d" ] && seeds+=("$d"); done
  fi
  # shellcheck disable=SC2086
  "$build/fuzz/$t" "$work" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" ${FUZZ_ARGS:-} \
    >"$build/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result=FAILED; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  runs=${runs:-0}
  echo "$(date -u +%FT%TZ) $t $runs $result" >>"$build/executions.txt"
  total=$(awk -v t="$t" '$2 == t { s += $3 } END { print s + 0 }' "$build/executions.txt")
  echo "fuzz: $t: $result, $runs executions in ${seconds}s ($total in all runs recorded here)"
  if [ "$result" = FAILED ]; then
    grep -E "ERROR|fuzz failure|misuse|SUMMARY|Test unit written" "$build/$t.log" | head -20 || true
    echo "fuzz: full log: $build/$t.log"
  fi
  if [ "${FUZZ_FRESH:-0}" = 1 ]; then rm -rf "$build"/fresh-"$t".*; fi
done
exit $status

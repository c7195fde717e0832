#!/usr/bin/env bash
# How long the validator takes over the project's veskforward module, with
# its goals: strictness 1 under 2 s, strictness 3 under 30 s, strictness 5
# with one child per core under 2 minutes; and how the time grows with a
# module's size: strictness 1 over a module of 1,000 classes at most 12
# times what it takes over one of 100. Builds the runner and the module (RelWithDebInfo, in
# build/release, or in the directory that VESK_BENCH_BUILD names) unless
# that directory holds them already; each figure is the median of a few
# runs of the whole command, as a user would run it.
#
#   ./scripts/bench-validate.sh            both figures
#   VALIDATE_RUNS=9 ./scripts/bench-validate.sh
#
# Exits 1 when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VESK_BENCH_BUILD:-build/release}
runs=${VALIDATE_RUNS:-5}
jobs=$(nproc)
if [[ -z ${VESK_BENCH_BUILD:-} ]]; then
  cmake --preset release >/dev/null
fi
if ! out=$(cmake --build "$build" --target orvorun veskforward validate_many_classes 2>&1); then
  echo "$out" >&2
  exit 2
fi
orvorun=$build/tools/runner/orvorun
module=$(find "$build/forward" -maxdepth 1 -name 'veskforward.*' \( -name '*.so' -o -name '*.dll' \) | head -n 1)
many=$(find "$build/tests/validate/scale" -maxdepth 1 -name 'validate_many_classes.*' \( -name '*.so' -o -name '*.dll' \) | head -n 1)

# Prints the median wall time of $runs runs of the command, in seconds.
median() {
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

missed=0
report() {  # label, seconds, goal in seconds
  local verdict=met
  if awk -v t="$2" -v g="$3" 'BEGIN { exit !(t >= g) }'; then verdict=missed; missed=1; fi
  printf '%-48s %8.2f s   goal < %s s: %s\n' "$1" "$2" "$3" "$verdict"
}

# The validator exits 1 when it finds something: the figure would not be
# the one of a clean run, so a finding stops the benchmark.
"$orvorun" validate "$module" --strictness 5 --only-failed --jobs "$jobs" >/dev/null || {
  echo "bench-validate: the validator finds something in $module; see its report" >&2
  exit 1
}
echo "orvorun validate $module ($runs runs each, median; $jobs cores)"
report "strictness 1" "$(median "$orvorun" validate "$module" --strictness 1)" 2
report "strictness 3" "$(median "$orvorun" validate "$module" --strictness 3)" 30
report "strictness 5, --jobs $jobs" "$(median "$orvorun" validate "$module" --strictness 5 --jobs "$jobs")" 120
# The module of many classes (its ext_main registers MANY_CLASSES of them),
# once: a run over 1,000 classes takes minutes.
scale() {  # classes
  local start end
  start=$(date +%s.%N)
  MANY_CLASSES=$1 "$orvorun" validate "$many" --strictness 1 >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
t100=$(scale 100)
t1000=$(scale 1000)
ratio=$(awk -v a="$t100" -v b="$t1000" 'BEGIN { printf "%.2f", b / a }')
printf '%-48s %8.2f s\n' "strictness 1, 100 classes" "$t100"
printf '%-48s %8.2f s\n' "strictness 1, 1,000 classes" "$t1000"
verdict=met
if awk -v r="$ratio" 'BEGIN { exit !(r > 12) }'; then verdict=missed; missed=1; fi
printf '%-48s %8.2f x   goal <= 12 x: %s\n' "1,000 classes over 100 classes" "$ratio" "$verdict"
for level in 2 4; do
  printf '%-48s %8.2f s\n' "strictness $level" "$(median "$orvorun" validate "$module" --strictness "$level")"
done
exit "$missed"

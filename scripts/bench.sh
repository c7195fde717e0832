#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, in build/bench-release, or in the
# directory that VESK_BENCH_BUILD names) and measures:
#  1. instruction counts per step under callgrind, for every case, printed as
#     the tables of docs/performance.md: for each message the direct count,
#     the forwarded count, what forwarding adds, and the module's own share
#     (the instructions executed in the module's shared object); heap
#     allocations per step from the host's accounting. Each host
#     configuration in the list `hosts` below gets its own columns: the
#     strict host and the lean one (the message path without its checks,
#     the library orvoapi_lean that the counter vesk_count_lean is built
#     against);
#  2. the same cases timed with Google Benchmark.
#
#   ./scripts/bench.sh                 both
#   ./scripts/bench.sh --counts        instruction counts only
#   ./scripts/bench.sh --timing        timed benchmarks only
#   ./scripts/bench.sh --filter REGEX  only the cases whose names match
#   ./scripts/bench.sh --annotate CASE where one step of a case spends its
#                                      instructions, by function (self cost)
#   ./scripts/bench.sh --compare BASE CASE
#                                      what CASE adds to BASE, by function
#   ./scripts/bench.sh --host lean ... --annotate and --compare under the
#                                      lean host (default: strict)
#   ./scripts/bench.sh --doc           both, and the tables of
#                                      docs/performance.md replaced by this run's
#   ./scripts/bench.sh --scale         how costs grow with the patch: wall time
#                                      at N beside N/10 (bench/scale_main.cpp);
#                                      with --doc its table replaces the doc's
#                                      scale table alone
#
# Instruction counts do not depend on what else the machine is doing; times
# do. Output goes to stdout; the raw files stay in <build>/counts/<host>.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=both
filter='.'
annotate=''
compare_base=''
annotate_host=strict
doc=''
while (($#)); do
  case "$1" in
    --counts) mode=counts ;;
    --timing) mode=timing ;;
    --filter) filter="$2"; shift ;;
    --annotate) annotate="$2"; shift ;;
    --compare) compare_base="$2"; annotate="$3"; shift 2 ;;
    --host) annotate_host="$2"; shift ;;
    --doc) doc=docs/performance.md ;;
    --scale) mode=scale ;;
    -h|--help) sed -n '2,33p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

./scripts/install-deps.sh

# Several people may measure in one working tree: each can keep a build of
# their own.
build="${VESK_BENCH_BUILD:-build/bench-release}"
mkdir -p "$build"

# The scale table: its own program, with the runner, the validator and the
# validator's test module of many classes (so the tools and the tests too).
if [[ "$mode" == scale ]]; then
  if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DVESK_PARTS="sim;vlib;forward;tools;tests;bench" &&
         cmake --build "$build" -j 4 --target vesk_scale; } \
       >"$build/bench-build.log" 2>&1; then
    tail -30 "$build/bench-build.log" >&2
    echo "bench.sh: the build failed (whole log: $build/bench-build.log)" >&2
    exit 1
  fi
  mkdir -p "$build/scale"
  echo "== scale (wall time, best of 3 runs; ratio: the time at N over the time at N/10)"
  status=0
  "$build/bench/vesk_scale" --runs 3 --dir "$build/scale" 2>"$build/scale/progress.log" |
    tee "$build/scale/scale.md" || status=$?
  if ((status != 0 && status != 3)); then
    tail -5 "$build/scale/progress.log" >&2
    echo "bench.sh: vesk_scale failed (progress: $build/scale/progress.log)" >&2
    exit 1
  fi
  if [[ -n "$doc" ]]; then
    commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
    if [[ -n "$(git --no-optional-locks status --porcelain --untracked-files=no 2>/dev/null)" ]]; then
      commit="$commit with uncommitted changes"
    fi
    python3 - "$doc" "$build/scale/scale.md" "$commit" <<'PY'
import re, sys
doc, table, commit = sys.argv[1:4]
text = open(doc).read()
body = f"Measured on commit {commit}.\n\n" + open(table).read().strip()
text = re.sub(r"<!-- scale -->.*?<!-- /scale -->",
              lambda m: f"<!-- scale -->\n{body}\n<!-- /scale -->", text, flags=re.S)
open(doc, "w").write(text)
PY
    echo "== $doc: scale table updated"
  fi
  exit 0
fi

if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DVESK_PARTS="sim;vlib;forward;bench" &&
       cmake --build "$build" -j 4 --target vesk_bench vesk_count vesk_count_lean veskforward; } \
     >"$build/bench-build.log" 2>&1; then
  tail -30 "$build/bench-build.log" >&2
  echo "bench.sh: the build failed (whole log: $build/bench-build.log)" >&2
  exit 1
fi

count_bin="$build/bench/vesk_count"
bench_bin="$build/bench/vesk_bench"
if [[ ! -x "$count_bin" ]]; then
  echo "bench.sh: $count_bin was not built (Google Benchmark or the host missing?)" >&2
  exit 1
fi

steps=1024
out="$build/counts"
mkdir -p "$out"
rm -f "$out/counts.md" "$out/times.md"  # a --doc run takes only this run's tables
module_object="$(basename "$(ls "$build"/forward/veskforward.* | head -1)")"

# The host configurations that the counts are taken under, one group of
# columns each (and in HOSTS of bench/report.py): the strict simulated host
# that the tests run under, and the lean one, its message path without the
# checks, which measures the module as a production host runs it. Before it
# counts a case, vesk_count_lean runs the strict vesk_count beside it to
# check that the lean host delivers what the strict one does, and stops
# with the first difference otherwise.
hosts=(strict lean)

# The counter built against one host.
host_bin() {
  case "$1" in
    strict) echo "$count_bin" ;;
    lean) echo "$count_bin"_lean ;;
    *) echo "bench.sh: no host configuration $1" >&2; return 2 ;;
  esac
}

# The cases counted under one host: all under the strict host; the messages
# alone under the others, whose columns only the message table has.
host_takes() {
  [[ $1 == strict || $2 == msg/* ]]
}

# callgrind count of the region vesk_count_loop for one case, step count and
# host: "TOTAL MODULE", all instructions and those executed in the module's
# shared object.
count_one() {
  local name="$1" n="$2" host="${3:-strict}" file bin
  bin=$(host_bin "$host") || return 2
  mkdir -p "$out/$host"
  file="$out/$host/$(echo "$name" | tr '/' '_').$n"
  valgrind --tool=callgrind --toggle-collect=vesk_count_loop --collect-atstart=no \
    --callgrind-out-file="$file.cg" "$bin" "$name" "$n" >"$file.out" 2>"$file.err" || {
    echo "bench.sh: $name ($n steps, $host host) failed:" >&2
    grep -v '^==' "$file.err" >&2 || true
    return 1
  }
  python3 bench/report.py --objects "$file.cg" "$module_object"
}
export -f count_one host_bin
export out count_bin module_object

# Steps per count of one case: 1,024, or fewer for a case whose step builds
# or deletes a whole patch.
steps_of() {
  "$count_bin" --list-steps | awk -v n="$1" '$1 == n { print $2; found = 1 } END { exit !found }' ||
    { echo "bench.sh: no case $1" >&2; exit 2; }
}

if [[ -n "$annotate" ]]; then
  steps=$(steps_of "$annotate")
  count_one "$annotate" "$steps" "$annotate_host" >/dev/null
  count_one "$annotate" $((2 * steps)) "$annotate_host" >/dev/null
  file="$out/$annotate_host/$(echo "$annotate" | tr '/' '_')"
  if [[ -n "$compare_base" ]]; then
    [[ $(steps_of "$compare_base") == "$steps" ]] ||
      { echo "bench.sh: $compare_base and $annotate are counted over different steps" >&2; exit 2; }
    count_one "$compare_base" "$steps" "$annotate_host" >/dev/null
    count_one "$compare_base" $((2 * steps)) "$annotate_host" >/dev/null
    base="$out/$annotate_host/$(echo "$compare_base" | tr '/' '_')"
    echo "== what $annotate adds to $compare_base, per step, by function (self cost, $annotate_host host)"
    python3 bench/report.py --compare "$base.$steps.cg" "$base.$((2 * steps)).cg" \
      "$file.$steps.cg" "$file.$((2 * steps)).cg" "$steps"
  else
    echo "== $annotate: instructions per step by function (self cost, $annotate_host host)"
    python3 bench/report.py --functions "$file.$steps.cg" "$file.$((2 * steps)).cg" "$steps"
  fi
  exit 0
fi

if [[ "$mode" != timing ]]; then
  echo "== instruction counts (callgrind, N and 2N steps per case, N = $steps but for" \
    "the cases that build a whole patch in one step; hosts: ${hosts[*]})"
  mapfile -t listed < <("$count_bin" --list-steps | awk -v re="$filter" '$1 ~ re')
  names=("${listed[@]%% *}")
  # Each case and host: "CASE HOST N IR_N IR_2N MOD_N MOD_2N accounting",
  # four at a time.
  for host in "${hosts[@]}"; do
    for entry in "${listed[@]}"; do
      if host_takes "$host" "${entry% *}"; then echo "${entry% *} $host ${entry##* }"; fi
    done
  done | xargs -P 4 -L 1 bash -c '
    name="$1"; host="$2"; n="$3"
    a=$(count_one "$name" "$n" "$host") && b=$(count_one "$name" $((2 * n)) "$host") || exit 1
    acct=$(cut -d" " -f3- "$out/$host/$(echo "$name" | tr "/" "_").$((2 * n)).out")
    read -r ir_a mod_a <<<"$a"; read -r ir_b mod_b <<<"$b"
    echo "$name $host $n $ir_a $ir_b $mod_a $mod_b $acct"' _ >"$out/summary.raw"
  for host in "${hosts[@]}"; do
    for name in "${names[@]}"; do
      awk -v n="$name" -v h="$host" '$1 == n && $2 == h' "$out/summary.raw"
    done
  done >"$out/summary.txt"
  python3 bench/report.py <"$out/summary.txt" | tee "$out/counts.md"
fi

if [[ "$mode" != counts ]]; then
  echo "== timed (Google Benchmark; times vary with the machine's load)"
  "$bench_bin" --benchmark_filter="$filter" --benchmark_min_time=0.1 \
    --benchmark_counters_tabular=true \
    --benchmark_out="$out/times.json" --benchmark_out_format=json
  python3 bench/report.py --times "$out/times.json" >"$out/times.md"
fi

# With --doc, the tables of docs/performance.md are replaced by this run's:
# the text between "<!-- counts -->" and "<!-- /counts -->" (and the same for
# "times") is the script's own output.
if [[ -n "$doc" ]]; then
  python3 - "$doc" "$out/counts.md" "$out/times.md" "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)" <<'PY'
import re, sys, os
doc, counts, times, commit = sys.argv[1:5]
text = open(doc).read()
for tag, path in (("counts", counts), ("times", times)):
    if os.path.exists(path):
        body = open(path).read().strip()
        text = re.sub(rf"<!-- {tag} -->.*?<!-- /{tag} -->",
                      lambda m: f"<!-- {tag} -->\n{body}\n<!-- /{tag} -->", text, flags=re.S)
text = re.sub(r"Tree measured: commit \S+", f"Tree measured: commit {commit}", text)
open(doc, "w").write(text)
PY
  echo "== $doc updated"
fi

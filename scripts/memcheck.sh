#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck: a g++ debug build in
# build/memcheck, then every CTest test under valgrind, side by side. A test
# fails on any memory error or on memory that is definitely or indirectly
# lost; the modules that the tests load are checked with them. Tests
# labelled "battery" (the validator's whole batteries) or "memory-fault" (a
# module that faults on purpose) are left out.
#
#   scripts/memcheck.sh [ctest -R regex]
#
# Environment: MEMCHECK_JOBS (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=build/memcheck
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DVESK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${MEMCHECK_BUILD_JOBS:-$(nproc)}"

filter=()
if (($# > 0)); then filter=(-R "$1"); fi
ctest --test-dir "$build" --show-only=json-v1 "${filter[@]}" >"$build/tests.json"

python3 - "$build" "${MEMCHECK_JOBS:-$(nproc)}" <<'PY'
import concurrent.futures, json, os, re, subprocess, sys

build, jobs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
tests = json.load(open(os.path.join(build, "tests.json")))["tests"]
logs = os.path.join(build, "memcheck-logs")
os.makedirs(logs, exist_ok=True)

valgrind = ["valgrind", "--tool=memcheck", "--error-exitcode=97", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            "--track-origins=yes", "--trace-children=yes",
            # The validator counts the C heap's allocations by defining malloc
            # and new itself, each passing the block on to the next (here
            # memcheck's): memcheck is to leave those definitions in place.
            "--soname-synonyms=somalloc=nouserintercepts",
            "--trace-children-skip=/usr/*,/bin/*,*/python*,*/bash,*/sh"]

def run(test):
    name = test["name"]
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    # A whole battery of the validator is thousands of runs in as many
    # processes; under memcheck each is traced, which takes long and finds
    # nothing that the sanitizer build's run of the same tests does not. A
    # module that faults on purpose (memory-fault) is an error to memcheck by
    # design.
    labels = props.get("LABELS", [])
    if props.get("DISABLED") or "battery" in labels or "memory-fault" in labels:
        return name, "skipped", ""
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    log = os.path.join(logs, "".join(c if c.isalnum() or c in "._-" else "_" for c in name) + ".log")
    cmd = valgrind + ["--log-file=" + log + ".vg.%p"] + test["command"]
    try:
        done = subprocess.run(cmd, cwd=props.get("WORKING_DIRECTORY", build), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=900, text=True, errors="replace")
        code, out = done.returncode, done.stdout
    except subprocess.TimeoutExpired as e:
        code, out = -1, (e.stdout or "") + "\ntimed out under valgrind"
    will_fail = str(props.get("WILL_FAIL", "")).upper() in ("1", "ON", "TRUE", "YES")
    vg = ""
    for f in sorted(os.listdir(logs)):
        if f.startswith(os.path.basename(log) + ".vg."):
            vg += open(os.path.join(logs, f), errors="replace").read()
    counts = [int(n) for n in re.findall(r"ERROR SUMMARY: (\d+) errors", vg)]
    memory_errors = code == 97 or any(counts)
    ok = (code == 0) != will_fail and not memory_errors
    return name, "passed" if ok else "failed", out + vg

def props_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}

# Fixture set-ups run first, one by one, and clean-ups last; tests that must
# run alone run after the others.
setups = [t for t in tests if props_of(t).get("FIXTURES_SETUP")]
cleanups = [t for t in tests if props_of(t).get("FIXTURES_CLEANUP")]
serial = [t for t in tests if props_of(t).get("RUN_SERIAL") and t not in setups + cleanups]
rest = [t for t in tests if t not in setups + cleanups + serial]

passed = failed = skipped = 0
def record(outcome):
    global passed, failed, skipped
    name, result, output = outcome
    if result == "passed":
        passed += 1
    elif result == "skipped":
        skipped += 1
    else:
        failed += 1
        print(f"memcheck: FAILED {name}\n{output[-6000:]}", flush=True)

for t in setups:
    record(run(t))
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for outcome in pool.map(run, rest):
        record(outcome)
for t in serial + cleanups:
    record(run(t))
print(f"memcheck: {passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
sys.exit(1 if failed else 0)
PY

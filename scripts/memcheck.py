#!/usr/bin/env python3
"""Runs CTest tests under valgrind's memcheck, side by side, and reports each
one that fails: first what the test itself said (its failure lines, with the
beginning and the end of its output), then what valgrind found (the error
summary and the first errors of each process that had any).

    memcheck.py BUILD JOBS

BUILD holds tests.json, the output of `ctest --show-only=json-v1`; the
valgrind logs go to BUILD/memcheck-logs. scripts/memcheck.sh builds, lists
the tests and calls this.
"""
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import time

VALGRIND = ["valgrind", "--tool=memcheck", "--error-exitcode=97", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            "--track-origins=yes", "--trace-children=yes",
            # The validator counts the C heap's allocations by defining malloc
            # and new itself, each passing the block on to the next (here
            # memcheck's): memcheck is to leave those definitions in place.
            "--soname-synonyms=somalloc=nouserintercepts",
            "--trace-children-skip=/usr/*,/bin/*,*/python*,*/bash,*/sh"]
MEMORY_ERROR_EXIT = 97
# Seconds. The slowest test takes five minutes under valgrind beside three
# others (memcheck-logs/times.txt has each test's time of the last run).
TEST_TIME_LIMIT = 3600

# What a test prints where it fails: GoogleTest's assertions and summary, a
# cmake -P script's message, a compiler's or a program's error, a crash.
FAILURE_LINE = re.compile(r"Failure|FAILED|CMake Error|[Ee]rror:|Assertion|terminate called"
                          r"|Segmentation fault|Aborted|timed out")
# The bounds of a report, so that one test's thousands of lines stay readable
# while its first lines, its failures and its last lines are all there.
HEAD_LINES = 15           # the test's first lines: what it ran
AFTER_FAILURE_LINES = 40  # a failure's message: gtest's values, cmake's problems
FAILURE_BUDGET = 300      # lines for all the failures; the failures past it are counted
TAIL_LINES = 15           # the test's last lines: how it ended
LINE_CHARS = 400          # a longer line is cut
ERROR_BLOCKS = 3          # valgrind errors shown for each process
ERROR_BLOCK_LINES = 25    # lines of each, its stack


def lines_left_out(n):
    return f"[... {n} line{'s' if n != 1 else ''} left out ...]"


def cut(line):
    return line if len(line) <= LINE_CHARS else line[:LINE_CHARS] + " [...]"


def output_excerpt(out):
    """The lines of a test's output that show why it failed: all of them if
    they are few, otherwise the first lines, each failure line with its
    message (up to GoogleTest's next "[ ... ]" line), and the last lines,
    with a mark where lines are left out."""
    lines = out.splitlines()
    if len(lines) <= HEAD_LINES + TAIL_LINES + AFTER_FAILURE_LINES:
        return [cut(l) for l in lines]
    keep = set(range(HEAD_LINES))
    keep.update(range(len(lines) - TAIL_LINES, len(lines)))
    failures = [i for i, l in enumerate(lines) if FAILURE_LINE.search(l)]
    budget, untold = FAILURE_BUDGET, 0
    for i in failures:
        if i in keep:
            continue
        if budget <= 0:
            untold += 1
            continue
        end = i + 1
        while end < min(len(lines), i + 1 + AFTER_FAILURE_LINES) and not lines[end].startswith("["):
            end += 1
        keep.update(range(i, end))
        budget -= end - i
    shown, last = [], -1
    for i in sorted(keep):
        if i > last + 1:
            shown.append(lines_left_out(i - last - 1))
        shown.append(cut(lines[i]))
        last = i
    if untold:
        shown.append(f"[... {untold} more failure lines among those left out ...]")
    return shown


def valgrind_excerpt(log):
    """What one process's valgrind log says, or nothing for a clean one: its
    command, its first errors and its summaries. A log without a summary is
    a process that ended abruptly or became a program that valgrind does
    not follow (a fork that runs a shell); it counts only with errors."""
    body = [re.sub(r"^==\d+== ?", "", l) for l in log.splitlines()]
    blocks, block = [], []
    for line in body + [""]:
        if line.strip():
            block.append(line)
        elif block:
            blocks.append(block)
            block = []
    summary = [l for l in body if l.startswith("ERROR SUMMARY:")]
    errors = [b for b in blocks if not b[0].startswith(("Memcheck,", "Copyright", "Using Valgrind", "Command:",
                                                        "Parent PID:", "HEAP SUMMARY:", "LEAK SUMMARY:",
                                                        "For lists of", "For counts of", "ERROR SUMMARY:",
                                                        "All heap blocks"))]
    clean = summary[-1].startswith("ERROR SUMMARY: 0 errors") if summary else not errors
    if clean:
        return []
    command = [l for l in body if l.startswith("Command:")]
    leaks = [b for b in blocks if b[0].startswith("LEAK SUMMARY:")]
    shown = command[:1] + (summary[-1:] or ["no ERROR SUMMARY: the process did not end normally"])
    for b in errors[:ERROR_BLOCKS]:
        shown += [""] + [cut(l) for l in b[:ERROR_BLOCK_LINES]]
        if len(b) > ERROR_BLOCK_LINES:
            shown.append(lines_left_out(len(b) - ERROR_BLOCK_LINES))
    if len(errors) > ERROR_BLOCKS:
        shown += ["", f"[... {len(errors) - ERROR_BLOCKS} more errors in the log ...]"]
    for b in leaks[-1:]:
        shown += [""] + b
    return shown


def report(name, code, out, logs, took):
    """The report of a failed test: its own output first, then valgrind's."""
    text = [f"memcheck: FAILED {name} (exit code {code}, after {took:.0f} s)", "-- the test's output:"]
    text += output_excerpt(out) or ["(none)"]
    found = [(path, valgrind_excerpt(log)) for path, log in logs]
    found = [(path, lines) for path, lines in found if lines]
    if not found:
        text.append(f"-- valgrind: no memory errors in {len(logs)} process" + ("es" if len(logs) != 1 else ""))
    for path, lines in found:
        text.append(f"-- valgrind: {path}")
        text += lines
    return "\n".join(text)


def props_of(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def run(test, build, logs):
    """Runs one test under memcheck: its name, "passed", "failed" or
    "skipped", and the report of a failure."""
    name = test["name"]
    props = props_of(test)
    # A whole battery of the validator is thousands of runs in as many
    # processes; under memcheck each is traced, which takes long and finds
    # nothing that the sanitizer build's run of the same tests does not. A
    # module that faults on purpose (memory-fault) is an error to memcheck by
    # design.
    labels = props.get("LABELS", [])
    if props.get("DISABLED") or "battery" in labels or "memory-fault" in labels:
        return name, "skipped", "", 0
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    log = os.path.join(logs, "".join(c if c.isalnum() or c in "._-" else "_" for c in name) + ".log")
    for f in os.listdir(logs):  # a log of an earlier run is not this run's
        if f.startswith(os.path.basename(log) + ".vg."):
            os.remove(os.path.join(logs, f))
    cmd = VALGRIND + ["--log-file=" + log + ".vg.%p"] + test["command"]
    start = time.monotonic()
    # A session of its own, so that a test past the limit ends with what it
    # started; what left the session (the validator's children) may still
    # hold the output open, which is then given up on.
    with subprocess.Popen(cmd, cwd=props.get("WORKING_DIRECTORY", build), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", start_new_session=True) as p:
        try:
            out, _ = p.communicate(timeout=TEST_TIME_LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            try:
                out, _ = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.stdout.close()
                out = ""
            p.wait()
            out += f"\ntimed out under valgrind after {TEST_TIME_LIMIT} s"
        code = p.returncode
    took = time.monotonic() - start
    will_fail = str(props.get("WILL_FAIL", "")).upper() in ("1", "ON", "TRUE", "YES")
    found = []
    for f in sorted(os.listdir(logs)):
        if f.startswith(os.path.basename(log) + ".vg."):
            path = os.path.join(logs, f)
            with open(path, errors="replace") as file:
                found.append((path, file.read()))
    counts = [int(n.replace(",", "")) for _, vg in found for n in re.findall(r"ERROR SUMMARY: ([\d,]+) errors", vg)]
    memory_errors = code == MEMORY_ERROR_EXIT or any(counts)
    if (code == 0) != will_fail and not memory_errors:
        return name, "passed", "", took
    return name, "failed", report(name, code, out, found, took), took


def main(build, jobs):
    build = os.path.abspath(build)
    with open(os.path.join(build, "tests.json")) as file:
        tests = json.load(file)["tests"]
    logs = os.path.join(build, "memcheck-logs")
    os.makedirs(logs, exist_ok=True)

    # Fixture set-ups run first, one by one, and clean-ups last; tests that
    # must run alone run after the others.
    setups = [t for t in tests if props_of(t).get("FIXTURES_SETUP")]
    cleanups = [t for t in tests if props_of(t).get("FIXTURES_CLEANUP")]
    serial = [t for t in tests if props_of(t).get("RUN_SERIAL") and t not in setups + cleanups]
    rest = [t for t in tests if t not in setups + cleanups + serial]

    tally = {"passed": 0, "failed": 0, "skipped": 0}
    times = []

    def record(outcome):
        name, result, text, took = outcome
        tally[result] += 1
        times.append((took, name))
        if result == "failed":
            print(text, flush=True)

    for t in setups:
        record(run(t, build, logs))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for outcome in pool.map(lambda t: run(t, build, logs), rest):
            record(outcome)
    for t in serial + cleanups:
        record(run(t, build, logs))
    print(f"memcheck: {tally['passed']} passed, {tally['failed']} failed"
          + (f", {tally['skipped']} skipped" if tally["skipped"] else ""))
    # Each test's time, the slowest first, against the time limit above and
    # the limits that the tests set themselves.
    ran = sorted((t for t in times if t[0] > 0), reverse=True)
    with open(os.path.join(logs, "times.txt"), "w") as file:
        file.writelines(f"{took:8.1f} s  {name}\n" for took, name in ran)
    if ran:
        print("memcheck: slowest: " + ", ".join(f"{n} {t:.0f} s" for t, n in ran[:3])
              + f" (the limit: {TEST_TIME_LIMIT} s; each test's time in {os.path.join(logs, 'times.txt')})")
    return 1 if tally["failed"] else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], int(sys.argv[2])))

#!/usr/bin/env python3
"""Draws a scenario with `orvorun --html`, opens the page in headless
Chromium and checks what it draws at each step against what the scenario
says, read here on its own: every live box drawn once with its label, every
frame once, the arrows of the comments "# drawn: A -> B, ..." after a
statement, each delivery's inlet lit in its step and the way to it through
the drawn arrows, the arrow keys, no script error and no request for
anything. Writes the page, the browser's view of it and a screenshot to
--out. Exits 77 (skipped) where the build draws no pages or there is no
Chromium."""

import argparse
import html
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

SKIP = 77
BROWSER_SECONDS = 300  # ample on a loaded machine; Chromium is never run under valgrind

# Put at the start of the page's head: what goes wrong before the checker runs.
ERROR_CATCHER = (
    "<script>window.orvorunCheckErrors=[];"
    "addEventListener('error',(e)=>orvorunCheckErrors.push(String(e.message)));"
    "const orvorunConsoleError=console.error;"
    "console.error=(...a)=>{orvorunCheckErrors.push(a.join(' '));orvorunConsoleError(...a);};</script>"
)
# What a page that fetches nothing holds none of.
FETCHING = re.compile(r"\b(?:src|href|srcset|poster|action)\s*=|url\(|@import|\b(?:https?|ftp|wss?|file):", re.I)
DELIVERY = re.compile(r"^deliver: (\S+) (itself|in \d+): .*?(\[forwarded\])?")


def statements(path):
    """The scenario's statements as the runner takes them (a run of expect
    lines is one), each with its words and the arrows that its comments
    list."""
    out = []
    for line in open(path, encoding="utf-8-sig").read().splitlines():
        text = line.strip()
        if text.startswith("# drawn:"):
            out[-1]["drawn"] = [a.strip() for a in text[len("# drawn:"):].split(",")]
            continue
        if not text or text.startswith("#"):
            continue
        keyword = text.split()[0]
        if keyword == "expect" and out and out[-1]["words"][0] == "expect":
            continue
        words = [keyword] if keyword in ("say", "expect") else shlex.split(text, comments=True)
        out.append({"words": words, "drawn": None})
    return out


def output_of_steps(transcript, steps):
    """The output lines of each statement, from the transcript."""
    lines = transcript.splitlines()
    k = 0
    for st in steps:
        st["output"] = []
        kind = st["words"][0]
        if kind == "expect":
            continue
        if kind == "say":
            while k < len(lines) and not lines[k].startswith("--"):
                k += 1
            k += 1
            continue
        assert k < len(lines) and lines[k].startswith("> "), f"no header for {st['words']} at line {k + 1}"
        k += 1
        while k < len(lines) and lines[k].startswith("  "):
            st["output"].append(lines[k][2:])
            k += 1


def expected_worlds(steps):
    """The boxes (ref, class) and frames alive after each statement."""
    live, current = {}, None  # ref -> (container, kind, class)
    for st in steps:
        w = st["words"]
        kind = w[0]
        if kind == "patcher":
            live[w[1]] = (None, "frame", "")
            current = w[1]
        elif kind == "subpatcher":
            live[w[1]] = (current, "frame", "")
        elif kind == "hoster":
            live[w[1]] = (current, "frame", "")
            for j in range(int(w[2])):
                live[f"{w[1]}[{j}]"] = (w[1], "frame", "")
        elif kind == "in":
            current = w[1]
        elif kind == "box" and f"not created: {w[1]}" not in st["output"]:
            live[w[1]] = (current, "box", w[2])
        elif kind == "delete":
            gone = [w[1]]
            while gone:
                ref = gone.pop()
                live.pop(ref, None)
                gone += [r for r, (c, _, _) in live.items() if c == ref]
        st["boxes"] = sorted((r, c) for r, (_, k, c) in live.items() if k == "box")
        st["frames"] = sorted(r for r, (_, k, _) in live.items() if k == "frame")


def check_step(k, st, seen, problems):
    where = f"step {k + 1} ({' '.join(st['words'])})"

    def fail(what):
        problems.append(f"{where}: {what}")

    if not seen["chosen"]:
        fail("choosing the step did not make it the current one")
    drawn_refs = [b[0] for b in seen["boxes"]]
    for ref, cls in st["boxes"]:
        if drawn_refs.count(ref) != 1:
            fail(f"box {ref} is drawn {drawn_refs.count(ref)} times")
    for ref, text in seen["boxes"]:
        want = dict(st["boxes"]).get(ref)
        if want is None:
            fail(f"box {ref} is drawn but does not exist")
        elif not text.startswith(want):
            fail(f"box {ref} is labelled {text!r}, not with its class {want}")
    if sorted(seen["frames"]) != st["frames"]:
        fail(f"frames drawn {sorted(seen['frames'])}, not {st['frames']}")
    arrows = dict(a.split(" -> ") for a in seen["arrows"])
    if len(arrows) != len(seen["arrows"]):
        fail(f"a forwarding object has more than one arrow: {seen['arrows']}")
    if st["drawn"] is not None:
        want = sorted(a for a in st["drawn"] if not a.endswith("(none)"))
        if sorted(seen["arrows"]) != want:
            fail(f"arrows drawn {sorted(seen['arrows'])}, not {want}")
        untargeted = sorted(a.split(" -> ")[0] for a in st["drawn"] if a.endswith("(none)"))
        if sorted(seen["untargeted"]) != untargeted:
            fail(f"marked as without a target {sorted(seen['untargeted'])}, not {untargeted}")
    sent = st["words"][1].split(":")[0] if st["words"][0] == "send" else None
    if sent and sent not in seen["lit"] and f"{sent} itself" not in seen["lit"]:
        fail(f"the box sent to, {sent}, is not lit")
    for line in st["output"]:
        m = DELIVERY.match(line)
        if not m:
            continue
        reached = f"{m.group(1)} {m.group(2)}"
        if reached not in seen["lit"]:
            fail(f"the delivery to {reached} is not lit (lit: {seen['lit']})")
        if sent and m.group(3):
            at, way = sent, [sent]
            while at in arrows and arrows[at] not in way:
                if f"{at} -> {arrows[at]}" not in seen["lit"]:
                    fail(f"the arrow {at} -> {arrows[at]} on the way to {reached} is not lit")
                at = arrows[at]
                way.append(at)
            if at != m.group(1):
                fail(f"the drawn arrows from {sent} lead to {at}, but the message reached {m.group(1)}")


def chromium(browser, profile, *args):
    # A profile of its own for each page, so that pages checked at once do not share one.
    return subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                           "--no-first-run", f"--user-data-dir={profile}", *args],
                          capture_output=True, text=True, timeout=BROWSER_SECONDS)


def check(scenario, args, browser, checker):
    stem = os.path.splitext(os.path.basename(scenario))[0]
    page = os.path.join(args.out, stem + ".html")
    run = subprocess.run([args.orvorun, "--html", page, scenario], capture_output=True, text=True)
    if run.returncode != 0:
        return [f"orvorun --html exited {run.returncode}: {run.stderr.strip()}"]
    text = open(page, encoding="utf-8").read()
    problems = [f"the page refers to something to fetch: {m!r}" for m in FETCHING.findall(text)]

    probe = os.path.join(args.out, stem + ".check.html")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(text.replace("<head>", "<head>" + ERROR_CATCHER, 1).replace("</body>", f"<script>{checker}</script></body>", 1))
    profile = os.path.join(args.out, stem + ".profile")
    dump = chromium(browser, profile, "--dump-dom", "file://" + os.path.abspath(probe))
    # The last one: the checker's own source names the element too.
    found = re.findall(r'<pre id="check-result">(\{.*?)</pre>', dump.stdout, re.S)
    if not found:
        return problems + [f"the browser gave no result (exit {dump.returncode}): {dump.stderr[-2000:]}"]
    seen = json.loads(html.unescape(found[-1]))
    with open(os.path.join(args.out, stem + ".seen.json"), "w", encoding="utf-8") as f:
        json.dump(seen, f, indent=1)
    chromium(browser, profile, "--window-size=1400,900", "--hide-scrollbars",
             "--screenshot=" + os.path.join(args.out, stem + ".png"), "file://" + os.path.abspath(page))

    problems += [f"script error: {e}" for e in seen["errors"]]
    problems += [f"the page fetched {r}" for r in seen["resources"]]
    if seen["keys"] != ["1", "2", "1"]:
        problems.append(f"the arrow keys went to steps {seen['keys']}, not 1, 2, 1")
    steps = statements(scenario)
    output_of_steps(run.stdout, steps)
    expected_worlds(steps)
    # The page may add one step for what the run found at its end.
    if len(seen["steps"]) not in (len(steps), len(steps) + 1):
        problems.append(f"the page has {len(seen['steps'])} steps for {len(steps)} statements")
    for k, (st, s) in enumerate(zip(steps, seen["steps"])):
        check_step(k, st, s, problems)
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvorun", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--draws-pages", default="")
    ap.add_argument("scenarios", nargs="+")
    args = ap.parse_args()
    if args.draws_pages.upper() not in ("1", "ON", "TRUE", "YES"):
        print("skipped: this build of orvorun draws no pages (no Graphviz library)")
        return SKIP
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("skipped: no Chromium to open the pages in (scripts/install-deps.sh installs it)")
        return SKIP
    os.makedirs(args.out, exist_ok=True)
    checker = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "check.js"), encoding="utf-8").read()
    failed = False
    for scenario in args.scenarios:
        problems = check(scenario, args, browser, checker)
        print(f"{scenario}: {'ok' if not problems else 'FAILED'}")
        for p in problems:
            print("  " + p)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The runner's page at scale: writes a scenario of 1,000 boxes (ten
subpatchers, each with recorders and forwarding objects that target them,
messages, a target deleted and made again, a rename), draws it with
`orvorun --html`, and opens the page in headless Chromium, where a script
added to a copy of it measures how long the page's own script took to show
the first step and how long choosing each step takes. Prints the page's
size and the times; a measurement, not a test (goals: under 2 MB, opening
and stepping under a second).

    python3 bench/page_bench.py [ORVORUN] [OUT_DIR]
"""

import html
import json
import os
import re
import shutil
import subprocess
import sys
import time

FRAMES, PAIRS = 10, 49  # ten subpatchers of 49 recorders and 49 forwarding objects, one more recorder each

# Put at the start and at the end of the copy: the time when the page starts
# to be read; then, once its own script has run, when the first step is laid
# out, and every step chosen in turn (each until laid out).
BEFORE = "<script>window.pageBenchStart = performance.now();</script>"
AFTER = """<script>
(() => {
  const laidOut = () => { document.body.getBoundingClientRect(); document.querySelector('#patch svg').getBBox(); };
  const scriptDone = performance.now();
  laidOut();  // the first step drawn: the page is open
  const opened = performance.now();
  const items = Array.from(document.querySelectorAll('#steps > li'));
  const times = [];
  for (const li of items) {
    const t = performance.now();
    li.click();
    laidOut();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const pre = document.createElement('pre');
  pre.id = 'bench-result';
  pre.textContent = JSON.stringify({
    steps: items.length,
    script_ms: scriptDone - window.pageBenchStart,
    load_ms: opened,
    step_median_ms: times[Math.floor(times.length / 2)],
    step_max_ms: times[times.length - 1],
    all_steps_ms: times.reduce((a, b) => a + b, 0),
  });
  document.body.appendChild(pre);
})();
</script>"""


def scenario():
    lines = ["say A thousand boxes: ten subpatchers of recorders and the forwarding objects that target them.",
             "patcher main"]
    for j in range(FRAMES):
        lines += [f"subpatcher s{j} @name s{j}", f"in s{j}"]
        for i in range(PAIRS):
            lines += [f"box r{j}_{i} recorder @name t{i}", f"box f{j}_{i} veskforward t{i}"]
        lines += [f"box r{j}_{PAIRS} recorder", "in main"]
    for j in range(FRAMES):
        lines += [f"send f{j}_{i} {i}" for i in range(0, PAIRS, 7)]
        lines += [f"delete r{j}_0", f"in s{j}", f"box r{j}_0 recorder @name t0", "in main", f"send f{j}_0 1",
                  f"rename r{j}_1 moved", f"send f{j}_1 2"]
    return "\n".join(lines) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    orvorun = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/tools/runner/orvorun")
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build/page-bench")
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        sys.exit("no chromium (scripts/install-deps.sh installs it)")
    os.makedirs(out, exist_ok=True)
    scn, page, probe = (os.path.join(out, n) for n in ("thousand.scn", "thousand.html", "thousand.bench.html"))
    text = scenario()
    open(scn, "w", encoding="utf-8").write(text)
    boxes = sum(1 for line in text.splitlines() if line.startswith(("box ", "subpatcher ")))

    t = time.monotonic()
    subprocess.run([orvorun, "--html", page, scn], check=True, stdout=subprocess.DEVNULL)
    drawing_s = time.monotonic() - t
    page_text = open(page, encoding="utf-8").read()
    open(probe, "w", encoding="utf-8").write(
        page_text.replace("<head>", "<head>" + BEFORE, 1).replace("</body>", AFTER + "</body>", 1))
    dump = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                           f"--user-data-dir={os.path.join(out, 'profile')}", "--dump-dom",
                           "file://" + os.path.abspath(probe)], capture_output=True, text=True, timeout=600)
    found = re.findall(r'<pre id="bench-result">(\{.*?)</pre>', dump.stdout, re.S)
    if not found:
        sys.exit("the browser gave no result: " + dump.stderr[-2000:])
    r = json.loads(html.unescape(found[-1]))
    print(f"boxes made: {boxes} (and the patcher), steps: {r['steps']}")
    print(f"page: {os.path.getsize(page):,} bytes; orvorun --html (run, layout, page): {drawing_s:.2f} s")
    print(f"in headless Chromium: open (read, its script run, the first step laid out) {r['load_ms']:.0f} ms "
          f"after the navigation started (the page read and its script run: {r['script_ms']:.0f} ms)")
    print(f"choosing a step: median {r['step_median_ms']:.1f} ms, slowest {r['step_max_ms']:.1f} ms; "
          f"every step in turn {r['all_steps_ms']:.0f} ms")


if __name__ == "__main__":
    main()

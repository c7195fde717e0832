#!/usr/bin/env python3
"""Turns the instruction counts that scripts/bench.sh gathers into the
tables of docs/performance.md.

Input (stdin), one line per case and host:
    CASE HOST N IR_N IR_2N MOD_N MOD_2N blocks=B allocs=A news=C
where IR_N and IR_2N are callgrind's counts for N and 2N steps of the case
(the counted region only), MOD_N and MOD_2N the part of them executed in the
module's shared object, and HOST the simulated host's configuration that
ran it ("strict" or "lean"). One step costs (IR_2N - IR_N) / N instructions.

    report.py --objects FILE MODULE   prints "TOTAL MODULE" for one callgrind
                                      file: all its instructions, and those
                                      executed in the object named MODULE
"""
import os
import re
import sys

# What a resolved forwarding object may add to a message, in instructions.
ADDED_GOALS = {
    "int": 75,
    "list3": 75,
    "set5": 75,
    "in2_7": 90,
    "in0_7": 90,
}
# What the module itself may execute per forwarded message, in instructions.
MODULE_GOALS = {
    "bang": 35,
    "int": 35,
    "float": 35,
    "list3": 35,
    "set5": 35,
    "in2_7": 70,
    "patcher_set5": 100,
}
# The host configurations in the order of their columns, as scripts/bench.sh
# names them: the strict simulated host, and the lean one (its message path
# without the checks).
HOSTS = ["strict", "lean"]
LABELS = {
    "bang": "`bang`",
    "int": "`int 7`",
    "float": "`float 2.5`",
    "list3": "`list 1 2 3`",
    "set5": "`set 5`, plain target",
    "in0_7": "`in0 7`, plain target",
    "in2_7": "`in2 7`, numbered inlet (recorder)",
    "int_recorder": "`int 7` to a recorder",
    "patcher_set5": "`set 5`, patcher target",
    "inx_set5": "`inx set 5`, patcher target",
    "this_float": "`float 2.5`, target \"this\"",
}


def parse(lines):
    """{host: {case: figures per step}}"""
    hosts = {}
    for line in lines:
        parts = line.split()
        if len(parts) < 7:
            continue
        name, host = parts[0], parts[1]
        n, ir1, ir2, mod1, mod2 = (int(p) for p in parts[2:7])
        acct = dict(re.findall(r"(\w+)=([-\d.]+)", " ".join(parts[7:])))
        hosts.setdefault(host, {})[name] = {
            "ir": (ir2 - ir1) / n,
            "module": (mod2 - mod1) / n,
            "blocks": float(acct.get("blocks", "nan")),
            "allocs": float(acct.get("allocs", "nan")),
            "news": float(acct.get("news", "nan")),
        }
    return hosts


def fmt(x):
    return f"{x:.0f}" if abs(x - round(x)) < 0.05 else f"{x:.1f}"


def acct(c):
    return f"{fmt(c['blocks'])} | {fmt(c['allocs'])} | {fmt(c['news'])}"


def verdict(figure, goal):
    if goal is None:
        return ""
    return f"<= {goal}: " + ("met" if figure <= goal + 0.05 else "**missed**")


def messages(hosts, out):
    """Per message: for each host, the direct count, the forwarded count and
    what forwarding adds; then the module's own share of the forwarded
    message (the same code runs under every host, so it is taken from the
    first host measured) and the heap per forwarded message."""
    present = [h for h in HOSTS if h in hosts] + sorted(h for h in hosts if h not in HOSTS)
    if not present:
        return
    rows = []
    for name in LABELS:
        per_host = [(hosts[h].get(f"msg/{name}/direct"), hosts[h].get(f"msg/{name}/forwarded"))
                    for h in present]
        if all(d and f for d, f in per_host):
            rows.append((name, per_host))
    if not rows:
        return
    out.append("### A message through a resolved forwarding object\n")
    out.append("Instructions per message: sent straight to the target (direct), through a "
               "resolved forwarding object (forwarded), the difference (added), and the part of "
               "the forwarded message executed in the module's own shared object (module); heap "
               "per forwarded message (host blocks | fallible allocations | C++ `new`). "
               "Host: " + ", ".join(present) + ".\n")
    head = ["message"]
    for h in present:
        tag = f" ({h})" if len(present) > 1 else ""
        head += [f"direct{tag}", f"forwarded{tag}", f"added{tag}", f"added goal{tag}"]
    head += ["module", "module goal", "blocks", "allocs", "new"]
    out.append("| " + " | ".join(head) + " |")
    out.append("|---|" + "---:|---:|---:|---|" * len(present) + "---:|---|---:|---:|---:|")
    for name, per_host in rows:
        cells = [LABELS[name]]
        for d, f in per_host:
            added = f["ir"] - d["ir"]
            cells += [fmt(d["ir"]), fmt(f["ir"]), fmt(added), verdict(added, ADDED_GOALS.get(name))]
        f = per_host[0][1]
        cells += [fmt(f["module"]), verdict(f["module"], MODULE_GOALS.get(name)), acct(f)]
        out.append("| " + " | ".join(cells) + " |")
    out.append("")


def sizes(cases, prefix):
    found = set()
    for name in cases:
        m = re.match(prefix + r"(\d+)(/|$)", name)
        if m:
            found.add(int(m.group(1)))
    return sorted(found)


def resolution(cases, out):
    ns = sizes(cases, r"resolve/")
    if not ns:
        return
    out.append("### Resolution by patch size\n")
    out.append("`jpatcher_resolvebox` of the target's name (found) and of a name that designates "
               "nothing (missed); a message to a resolved forwarding object (cached) against one "
               "that first hears `free` from the target's box and so resolves and attaches again "
               "(resolving).\n")
    out.append("| boxes | resolvebox found | resolvebox missed | cached | resolving | "
               "re-resolution adds | blocks | allocs | new |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    first = None
    for n in ns:
        hit, miss = cases.get(f"resolve/host_hit/{n}"), cases.get(f"resolve/host_miss/{n}")
        cached, resolving = cases.get(f"resolve/{n}/cached"), cases.get(f"resolve/{n}/resolving")
        if not (hit and miss and cached and resolving):
            continue
        added = resolving["ir"] - cached["ir"]
        first = first or (n, hit["ir"], added)
        out.append(f"| {n:,} | {fmt(hit['ir'])} | {fmt(miss['ir'])} | {fmt(cached['ir'])} | "
                   f"{fmt(resolving['ir'])} | {fmt(added)} | {acct(resolving)} |")
    out.append("")
    if first and len(ns) > 1:
        n_last = ns[-1]
        hit_last = cases.get(f"resolve/host_hit/{n_last}")
        res_last = cases.get(f"resolve/{n_last}/resolving")
        cached_last = cases.get(f"resolve/{n_last}/cached")
        if hit_last and res_last and cached_last:
            r1 = hit_last["ir"] / first[1]
            r2 = (res_last["ir"] - cached_last["ir"]) / first[2]
            ok = r1 <= 2 and r2 <= 2
            out.append(f"Growth from {first[0]:,} to {n_last:,} boxes: resolvebox x{r1:.2f}, "
                       f"re-resolution x{r2:.2f} (goal: at most x2): "
                       + ("met" if ok else "**missed**") + ".\n")

    ns = sizes(cases, r"replaced/")
    if not ns:
        return
    out.append("### First message after the target's box was replaced\n")
    out.append("Each step deletes the target's box, makes a new box of the same name, then sends "
               "`int 7` straight to the new object (direct) or through the forwarding object, "
               "which hears `free`, resolves the name again and attaches to the new box "
               "(forwarded).\n")
    out.append("| boxes | direct | forwarded | added | blocks | allocs | new |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|")
    for n in ns:
        d, f = cases.get(f"replaced/{n}/direct"), cases.get(f"replaced/{n}/forwarded")
        if d and f:
            out.append(f"| {n:,} | {fmt(d['ir'])} | {fmt(f['ir'])} | {fmt(f['ir'] - d['ir'])} | "
                       f"{acct(f)} |")
    out.append("")


# How much more resolving and deleting may cost for four times the forwarding
# objects on one box: linear growth and a little.
FANIN_GROWTH_GOAL = 4.5


def fanin(cases, out):
    ns = sizes(cases, r"fanin/")
    if not ns:
        return
    out.append("### Many forwarding objects naming one box\n")
    out.append("One step makes that many forwarding objects naming the box `target` and sends each "
               "a `bang`, which resolves the name and attaches to the box (resolve); or deletes "
               "the box that they all follow, which each hears of and lets go of (delete). "
               "Counted once per step; what each step needs first (deleting the objects of the "
               "step before, a new box that each resolves again) is outside the count.\n")
    out.append("| objects | resolve | per object | delete | per object | resolve: blocks | allocs | "
               "new |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in ns:
        r, d = cases.get(f"fanin/{n}/resolve"), cases.get(f"fanin/{n}/delete")
        if r and d:
            out.append(f"| {n:,} | {fmt(r['ir'])} | {fmt(r['ir'] / n)} | {fmt(d['ir'])} | "
                       f"{fmt(d['ir'] / n)} | {acct(r)} |")
    out.append("")
    big = [n for n in ns if n >= 10000]
    if len(big) >= 2:
        lo, hi = big[0], big[-1]
        ratios = []
        for what in ("resolve", "delete"):
            a, b = cases.get(f"fanin/{lo}/{what}"), cases.get(f"fanin/{hi}/{what}")
            if a and b:
                ratios.append((what, b["ir"] / a["ir"]))
        if ratios:
            ok = all(r <= FANIN_GROWTH_GOAL for _, r in ratios)
            out.append(f"Growth from {lo:,} to {hi:,} objects: "
                       + ", ".join(f"{w} x{r:.2f}" for w, r in ratios)
                       + f" (goal: at most x{FANIN_GROWTH_GOAL:g}): "
                       + ("met" if ok else "**missed**") + ".\n")


def layer(cases, out):
    ds = sizes(cases, r"path/find/")
    if ds:
        out.append("### Path resolution by depth\n")
        out.append("`vlib_find_path_box` with the segments split already, and "
                   "`vlib_binding_resolve` of the whole path (the host's resolver misses, the "
                   "path is split and interned, walked, and the box tested); three other boxes "
                   "beside each subpatcher box.\n")
        out.append("| levels | find | find per level | resolve | blocks | allocs | new |")
        out.append("|---:|---:|---:|---:|---:|---:|---:|")
        for d in ds:
            f, r = cases.get(f"path/find/{d}"), cases.get(f"path/resolve/{d}")
            if f and r:
                out.append(f"| {d} | {fmt(f['ir'])} | {fmt(f['ir'] / d)} | {fmt(r['ir'])} | "
                           f"{acct(r)} |")
        out.append("")
    ds = sizes(cases, r"bubble/")
    if ds:
        out.append("### Announcements by depth\n")
        out.append("`vlib_bubble_now` from a client that many patchers below the top (three "
                   "other boxes beside each subpatcher box, no storage object): the walk names "
                   "every patcher on the way.\n")
        out.append("| levels | instructions | per level | blocks | allocs | new |")
        out.append("|---:|---:|---:|---:|---:|---:|")
        for d in ds:
            b = cases.get(f"bubble/{d}")
            if b:
                out.append(f"| {d} | {fmt(b['ir'])} | {fmt(b['ir'] / (d + 1))} | {acct(b)} |")
        out.append("")
    for group, title in (("registry", "Registry operations"), ("naming", "Naming operations")):
        rows = [(k, v) for k, v in cases.items() if k.startswith(group + "/")]
        if not rows:
            continue
        out.append(f"### {title}\n")
        out.append("| operation | instructions | blocks | allocs | new |")
        out.append("|---|---:|---:|---:|---:|")
        for k, v in rows:
            out.append(f"| {k.split('/', 1)[1]} | {fmt(v['ir'])} | {acct(v)} |")
        out.append("")


def object_costs(path):
    """Self cost by object (shared object or program) in one callgrind file.

    Every cost line belongs to the function above it, and so to that
    function's object ("ob="), except the line after "calls=", which is the
    inclusive cost of a call and is counted where the callee's own lines
    are. Names are compressed: "(id) name" the first time, "(id)" after,
    and "ob=" and "cob=" share one table."""
    names, costs = {}, {}
    ob, after_call = None, False
    with open(path) as f:
        for line in f:
            m = re.match(r"(c?ob)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if m:
                if m.group(3) is not None:
                    names[m.group(2)] = m.group(3)
                if m.group(1) == "ob":
                    ob = names[m.group(2)]
            elif line.startswith("calls="):
                after_call = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if after_call:
                    after_call = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    costs[ob] = costs.get(ob, 0) + int(fields[1])
    return costs


def annotate_costs(path):
    """Self cost by function from callgrind_annotate's output for one file."""
    import subprocess
    text = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", path], check=True,
                          capture_output=True, text=True).stdout
    costs = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([^)]*\)\s+(.*)$", line)
        if m and "PROGRAM TOTALS" not in line:
            # "file:function [object]": one entry per function, whatever file
            # (an inlined header) or recursion depth ("'2") the line names.
            fn = re.sub(r" \[[^\]]*\]$", "", m.group(2))
            fn = re.sub(r"^[^ ]*?\.(cpp|h|c|cc|S):", "", fn)
            fn = re.sub(r"^\?\?\?:", "", fn)
            fn = re.sub(r"'\d+$", "", fn)
            costs[fn] = costs.get(fn, 0) + int(m.group(1).replace(",", ""))
    return costs


def functions(file_n, file_2n, n):
    """Where one step's instructions go: self cost per step, by function."""
    a, b = annotate_costs(file_n), annotate_costs(file_2n)
    rows = sorted(((b.get(f, 0) - a.get(f, 0)) / n, f) for f in set(a) | set(b))
    total = sum(r[0] for r in rows)
    print(f"{total:8.1f}  per step, in all")
    for cost, fn in reversed(rows):
        if abs(cost) >= 0.5:
            print(f"{cost:8.1f}  {fn}")


def per_step(file_n, file_2n, n):
    a, b = annotate_costs(file_n), annotate_costs(file_2n)
    return {f: (b.get(f, 0) - a.get(f, 0)) / n for f in set(a) | set(b)}


def compare(base_n, base_2n, case_n, case_2n, n):
    """What a case adds to its baseline, by function (self cost per step)."""
    base, case = per_step(base_n, base_2n, n), per_step(case_n, case_2n, n)
    rows = sorted(((case.get(f, 0) - base.get(f, 0), f) for f in set(base) | set(case)),
                  reverse=True)
    print(f"{sum(r[0] for r in rows):8.1f}  added per step, in all")
    for cost, fn in rows:
        if abs(cost) >= 0.5:
            print(f"{cost:8.1f}  {fn}")


def times(path):
    """The timed run (Google Benchmark's JSON) as tables: each message beside
    its baseline, then every other case."""
    import json
    with open(path) as f:
        runs = {b["name"]: b for b in json.load(f)["benchmarks"] if b.get("run_type") != "aggregate"}

    def t(b):
        unit = {"ns": 1, "us": 1e3, "ms": 1e6}.get(b.get("time_unit", "ns"), 1)
        ns = b["real_time"] * unit
        return f"{ns:,.0f} ns" if ns >= 100 else f"{ns:.1f} ns"

    out = ["| message | direct | forwarded |", "|---|---:|---:|"]
    for name in LABELS:
        d, f = runs.get(f"msg/{name}/direct"), runs.get(f"msg/{name}/forwarded")
        if d and f:
            out.append(f"| {LABELS[name]} | {t(d)} | {t(f)} |")
    out += ["", "| case | time |", "|---|---:|"]
    for name, b in runs.items():
        if not name.startswith("msg/"):
            out.append(f"| {name} | {t(b)} |")
    print("\n".join(out))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--times":
        times(sys.argv[2])
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--functions":
        functions(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    if len(sys.argv) == 7 and sys.argv[1] == "--compare":
        compare(*sys.argv[2:6], int(sys.argv[6]))
        return
    if len(sys.argv) == 4 and sys.argv[1] == "--objects":
        costs = object_costs(sys.argv[2])
        module = sum(v for k, v in costs.items() if os.path.basename(k) == sys.argv[3])
        print(sum(costs.values()), module)
        return
    hosts = parse(sys.stdin)
    out = []
    messages(hosts, out)
    # The other tables come from the first host measured.
    cases = next((hosts[h] for h in HOSTS if h in hosts), next(iter(hosts.values()), {}))
    resolution(cases, out)
    fanin(cases, out)
    layer(cases, out)
    print("\n".join(out))


if __name__ == "__main__":
    main()

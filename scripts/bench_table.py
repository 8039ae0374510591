#!/usr/bin/env python3
"""The table of scripts/bench.sh: bench_table.py OUT PAIRS REPETITIONS [--base].

OUT holds SIDE.PROGRAM.json (Google Benchmark's JSON), ir.* (instruction counts) and, for
what could not be read, lines appended to OUT/failed. PAIRS names each case's reference.
"""
import glob
import json
import os
import re
import sys

out, pairs_path, reps = sys.argv[1], sys.argv[2], sys.argv[3]
with_base = "--base" in sys.argv[4:]

STANDARD = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
    "aggregate_name", "aggregate_unit", "items_per_second", "bytes_per_second", "label",
    "error_occurred", "error_message",
}
UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
SUFFIX = re.compile(r"(/iterations:\d+|/repeats:\d+|/min_time:[0-9.]+s?|/real_time|/manual_time)+$")


def failed(line):
    with open(os.path.join(out, "failed"), "a") as f:
        f.write(line + "\n")


def figures(entry):
    """The figures of one result, in the order they are printed: (name, value, kind)."""
    unit = UNITS.get(entry.get("time_unit", "ns"), 1.0)
    real = entry["real_time"] * unit
    cpu = entry["cpu_time"] * unit
    name = entry["run_name"]
    # Items and bytes per second come from CPU time unless the case times real time.
    on_real = name.endswith("/real_time") or name.endswith("/manual_time")
    to_real = 1.0 if on_real else (cpu / real if real else 0.0)
    to_cpu = (real / cpu if cpu else 0.0) if on_real else 1.0
    result = [("real time", real, "time"), ("cpu time", cpu, "time")]
    for key, label in (("items_per_second", "items/s"), ("bytes_per_second", "bytes/s")):
        if key in entry:
            result.append((label + " (real)", entry[key] * to_real, "rate"))
            result.append((label + " (cpu)", entry[key] * to_cpu, "rate"))
    for key in entry:
        if key not in STANDARD and isinstance(entry[key], (int, float)):
            result.append((key, float(entry[key]), "counter"))
    return result


def load(side):
    """{program: {case: [figures]}} in the order the programs printed them."""
    results = {}
    for path in sorted(glob.glob(os.path.join(out, side + ".*.json"))):
        program = os.path.basename(path)[len(side) + 1:-len(".json")]
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as error:
            failed("%s %s: its figures cannot be read (%s)" % (side, program, error))
            continue
        cases = {}
        singles = {}
        for b in data.get("benchmarks", []):
            case = SUFFIX.sub("", b.get("run_name", b.get("name", "")))
            if b.get("error_occurred"):
                failed("%s %s %s: %s" % (side, program, case, b.get("error_message", "error")))
                continue
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    cases[case] = figures(b)
            else:
                singles.setdefault(case, figures(b))
        # One repetition has no aggregates.
        for case, f in singles.items():
            cases.setdefault(case, f)
        if not cases:
            failed("%s %s: no figures" % (side, program))
        results[program] = cases
    return results


def read_pairs():
    pairs, counts = [], []
    with open(pairs_path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) >= 4 and words[0] == "pair":
                pairs.append((words[1], re.compile(words[2] + "$"), words[3]))
            elif len(words) >= 3 and words[0] == "count":
                counts.append((words[1], words[2]))
    return pairs, counts


def references(pairs, program, case):
    refs = []
    for p, pattern, template in pairs:
        m = pattern.match(case) if p == program else None
        if m:
            refs.append(m.expand(template))
    return refs


def fmt(value, kind):
    if value is None:
        return "-"
    if kind == "time":
        for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
            if value >= scale:
                return "%.3g %s" % (value / scale, unit)
        return "%.3g ns" % value
    if kind == "rate":
        for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
            if value >= scale:
                return "%.3g%s" % (value / scale, unit)
    if kind == "count":
        return str(int(value))
    return "%.4g" % value


def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "-"


def print_table(title, rows):
    head = ["case", "figure", "ours", "reference", "ref", "ratio"] + (["before", "after/before"] if with_base else [])
    table = [head] + rows
    widths = [max(len(r[i]) for r in table) for i in range(len(head))]
    print(title)
    for r in table:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


pairs, counts = read_pairs()
ours = load("ours")
before = load("base") if with_base else {}

rows = []
for program in sorted(ours):
    rows.append(["[%s]" % program, "", "", "", "", ""] + (["", ""] if with_base else []))
    cases = ours[program]
    for case, mine in cases.items():
        refs = [r for r in references(pairs, program, case) if r in cases] or [None]
        old = dict((n, v) for n, v, _ in before.get(program, {}).get(case, []))
        for name, value, kind in mine:
            for ref in refs:
                theirs = dict((n, v) for n, v, _ in cases.get(ref, [])) if ref else {}
                r = theirs.get(name)
                line = [case, name, fmt(value, kind), ref if ref and r is not None else "-", fmt(r, kind), ratio(value, r)]
                if with_base:
                    line += [fmt(old.get(name), kind), ratio(value, old.get(name))]
                rows.append(line)
print_table("Medians of %s repetitions; ratio = ours / reference (times: below 1 is faster; rates: above 1)" % reps,
            rows)

irs = {}
for path in glob.glob(os.path.join(out, "ir.*")):
    with open(path) as f:
        side, program, case, n = f.read().split()
    irs[(side, program, case)] = int(n)
if irs:
    rows = []
    for program, case in counts:
        mine = irs.get(("ours", program, case))
        if mine is None:
            continue
        refs = [r for r in references(pairs, program, case) if ("ours", program, r) in irs] or [None]
        for ref in refs:
            r = irs.get(("ours", program, ref)) if ref else None
            line = [program + " " + case, "instructions", fmt(mine, "count"), ref or "-", fmt(r, "count"), ratio(mine, r)]
            if with_base:
                b = irs.get(("base", program, case))
                line += [fmt(b, "count"), ratio(mine, b)]
            rows.append(line)
    print()
    print_table("Instructions per iteration (callgrind); ratio = ours / reference", rows)

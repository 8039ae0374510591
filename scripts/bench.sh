#!/usr/bin/env bash
# bench.sh [--base BUILD_DIR] [--no-build] [--no-callgrind] [--filter REGEX]
#   Builds the release tree, runs every benchmark with repetitions and prints one
#   table: case, ours, reference, ratio (median real time; ratio = ours / reference,
#   below 1 is faster). With --base, the same benchmark programs of another build
#   tree (an older commit, say) run in the same session, alternating with ours,
#   and the table gains the columns before and after/before.
#   Then the JSON cases once more as instruction counts under callgrind, which a
#   busy machine does not disturb: one iteration's instructions, from two runs
#   with different fixed iteration counts.
#   Takes a few minutes; not part of CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base=""
build=1
callgrind=1
filter="."
while (($#)); do
  case "$1" in
    --base) base="$(cd "$2" && pwd)"; shift 2 ;;
    --no-build) build=0; shift ;;
    --no-callgrind) callgrind=0; shift ;;
    --filter) filter="$2"; shift 2 ;;
    *) echo "bench.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
ours="$root/build/release"
if ((build)); then bash "$root/scripts/build.sh" release -j4 >/dev/null; fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

reps="${KEST_BENCH_REPETITIONS:-3}"
run() {  # run SIDE BINARY
  local side=$1 bin=$2 name
  name="$(basename "$bin")"
  "$bin" --benchmark_filter="$filter" --benchmark_repetitions="$reps" --benchmark_min_time=0.2 \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    >"$out/$side.$name.json" 2>"$out/$side.$name.err" || echo "bench.sh: $side $name failed" >&2
}

for bin in "$ours"/benchmarks/*_bench; do
  name="$(basename "$bin")"
  echo "running $name ..." >&2
  if [[ -n "$base" && -x "$base/benchmarks/$name" ]]; then run base "$base/benchmarks/$name"; fi
  run ours "$bin"
done

# One iteration's instructions of a JSON case: NAME FUNCTION-PATTERN SIDE.
count() {
  local dir=$1 case=$2 fn=$3 side=$4 tag n
  tag="$side.$(echo "$case" | tr '/:' '__')"
  for n in 2 7; do
    KEST_BENCH_ITERATIONS=$n valgrind --tool=callgrind --callgrind-out-file="$out/cg.$tag.$n" \
      --toggle-collect="$fn" "$dir/benchmarks/json_bench" \
      --benchmark_filter="^$case(/iterations:[0-9]+)?(/manual_time)?\$" >/dev/null 2>&1 || true
  done
  local a b
  a=$(awk '/^summary:/ {print $2}' "$out/cg.$tag.2" 2>/dev/null || echo 0)
  b=$(awk '/^summary:/ {print $2}' "$out/cg.$tag.7" 2>/dev/null || echo 0)
  echo "$side $case $(((${b:-0} - ${a:-0}) / 5))" >"$out/ir.$tag"
}

json_cases=(
  "KestParse/device:0 *oneKestParse*" "KestParse/device:1 *oneKestParse*"
  "KestParseStream/device:0 *oneKestStreamParse*" "KestParseStream/device:1 *oneKestStreamParse*"
  "KestWrite/device:0 *oneKestWrite*" "KestWrite/device:1 *oneKestWrite*"
  "KestWriteIndented/device:0 *oneKestWrite*" "KestWriteIndented/device:1 *oneKestWrite*"
)
ref_cases=(
  "RapidParse/device:0 *oneRapidParse*" "RapidParse/device:1 *oneRapidParse*"
  "RapidParseFull/device:0 *oneRapidParse*" "RapidParseFull/device:1 *oneRapidParse*"
  "RapidWrite/device:0 *oneRapidWrite*" "RapidWrite/device:1 *oneRapidWrite*"
  "RapidWriteIndented/device:0 *oneRapidWrite*" "RapidWriteIndented/device:1 *oneRapidWrite*"
  "SimdParse/device:0 *oneSimdParse*" "SimdParse/device:1 *oneSimdParse*"
)
if ((callgrind)) && command -v valgrind >/dev/null; then
  echo "counting instructions under callgrind ..." >&2
  jobs=0
  for c in "${json_cases[@]}" "${ref_cases[@]}"; do
    set -- $c
    count "$ours" "$1" "$2" ours &
    if [[ -n "$base" ]] && [[ " ${json_cases[*]} " == *" $1 "* ]]; then count "$base" "$1" "$2" base & fi
    jobs=$((jobs + 1))
    if ((jobs % 4 == 0)); then wait; fi
  done
  wait
fi

python3 - "$out" "$base" <<'EOF'
import glob, json, os, sys

out, base = sys.argv[1], sys.argv[2]

def load(side):
    medians = {}
    for path in sorted(glob.glob(os.path.join(out, side + ".*.json"))):
        try:
            data = json.load(open(path))
        except ValueError:
            continue
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
            unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            medians[name] = b["real_time"] * unit
    return medians

ours = load("ours")
before = load("base") if base else {}

# Our case -> the reference it is measured against.
refs = {}
for doc in ("0", "1"):
    d = "device:" + doc
    refs["KestParse/" + d] = ["RapidParseFull/" + d, "RapidParse/" + d, "SimdParse/" + d]
    refs["KestParseCold/" + d + "/manual_time"] = ["RapidParseFullCold/" + d + "/manual_time"]
    refs["KestParseStream/" + d] = ["RapidParseFull/" + d]
    refs["KestWrite/" + d] = ["RapidWrite/" + d]
    refs["KestWriteIndented/" + d] = ["RapidWriteIndented/" + d]
reference_only = {r for rs in refs.values() for r in rs}

def fmt(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns

def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "-"

rows = []
for name in sorted(ours):
    if name in reference_only:
        continue
    for ref in refs.get(name, [None]):
        rows.append((name, ours[name], ref, ours.get(ref) if ref else None, before.get(name)))

head = ["case", "ours", "reference", "ref", "ratio"] + (["before", "after/before"] if base else [])
table = [head]
for name, t, ref, rt, bt in rows:
    line = [name, fmt(t), ref or "-", fmt(rt), ratio(t, rt)]
    if base:
        line += [fmt(bt), ratio(t, bt)]
    table.append(line)
widths = [max(len(r[i]) for r in table) for i in range(len(head))]
print("Median real time (%s repetitions); ratio = ours / reference" % os.environ.get("KEST_BENCH_REPETITIONS", "3"))
for r in table:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)))

irs = {}
for path in glob.glob(os.path.join(out, "ir.*")):
    side, case, n = open(path).read().split()
    irs[(side, case)] = int(n)
if irs:
    print()
    print("Instructions per iteration (callgrind); ratio = ours / reference")
    table = [["case", "ours", "reference", "ref", "ratio"] + (["before", "after/before"] if base else [])]
    for name in sorted({c for s, c in irs if s == "ours" and c.startswith("Kest")}):
        mine = irs[("ours", name)]
        for ref in refs.get(name, [None]):
            r = irs.get(("ours", ref)) if ref else None
            line = [name, str(mine), ref or "-", str(r) if r else "-", ratio(mine, r)]
            if base:
                b = irs.get(("base", name))
                line += [str(b) if b else "-", ratio(mine, b)]
            table.append(line)
    widths = [max(len(r[i]) for r in table) for i in range(len(table[0]))]
    for r in table:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)))
EOF

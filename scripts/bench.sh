#!/usr/bin/env bash
# bench.sh [--base BUILD_DIR] [--no-build] [--no-callgrind] [--filter REGEX] [--only PROGRAMS]
#   Builds the release tree, runs every benchmark program with repetitions and prints one
#   table: each case's real and CPU time, its rates (from real and from CPU time) and its
#   counters, beside its reference (benchmarks/pairs.txt) with the ratio ours / reference.
#   With --base, the same programs of another build tree (an older commit, say) run in
#   the same session, alternating with ours, and the table gains before and after/before.
#   Then the cases listed as "count" in pairs.txt once more as instruction counts under
#   callgrind, which a busy machine does not disturb: one iteration's instructions, from
#   two runs with different fixed iteration counts.
#   --only takes program names separated by commas (json_bench,xml_bench).
#   A program that fails or whose figures cannot be read makes the script fail, after the
#   table. Takes a while (the IP-852 flow alone runs a minute per repetition; shorten it
#   with LONSTACK_BENCH_SECONDS); not part of CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base=""
build=1
callgrind=1
filter="."
only=""
while (($#)); do
  case "$1" in
    --base) base="$(cd "$2" && pwd)"; shift 2 ;;
    --no-build) build=0; shift ;;
    --no-callgrind) callgrind=0; shift ;;
    --filter) filter="$2"; shift 2 ;;
    --only) only=",$2,"; shift 2 ;;
    *) echo "bench.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
ours="$root/build/release"
if ((build)); then bash "$root/scripts/build.sh" release -j4 >/dev/null; fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
pairs="$root/benchmarks/pairs.txt"

reps="${KEST_BENCH_REPETITIONS:-3}"
# The figures go to a file of their own: what a program logs on its standard output
# cannot spoil them.
run() {  # run SIDE BINARY
  local side=$1 bin=$2 name
  name="$(basename "$bin")"
  if ! "$bin" --benchmark_filter="$filter" --benchmark_repetitions="$reps" --benchmark_min_time=0.2 \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$side.$name.json" \
    --benchmark_out_format=json >"$out/$side.$name.log" 2>&1; then
    echo "$side $name: exit status $?, see its output below" >>"$out/failed"
    tail -n 20 "$out/$side.$name.log" | sed "s/^/  $side $name: /" >>"$out/failed"
  fi
}

wanted() { [[ -z "$only" || "$only" == *",$1,"* ]]; }

for bin in "$ours"/benchmarks/*_bench; do
  name="$(basename "$bin")"
  wanted "$name" || continue
  echo "running $name ..." >&2
  if [[ -n "$base" && -x "$base/benchmarks/$name" ]]; then run base "$base/benchmarks/$name"; fi
  run ours "$bin"
done

# One iteration's instructions: SIDE-DIR PROGRAM CASE [FUNCTION-PATTERN] SIDE. Without a
# pattern the whole process counts; what it does once cancels out in the difference.
count() {
  local dir=$1 program=$2 case=$3 fn=$4 side=$5 tag n
  tag="$side.$program.$(echo "$case" | tr '/:' '__')"
  local toggle=()
  [[ "$fn" != "-" ]] && toggle=(--toggle-collect="$fn")
  for n in 2 7; do
    KEST_BENCH_ITERATIONS=$n valgrind --tool=callgrind --callgrind-out-file="$out/cg.$tag.$n" \
      "${toggle[@]}" "$dir/benchmarks/$program" \
      --benchmark_filter="^$case(/iterations:[0-9]+)?(/manual_time|/real_time)?\$" >/dev/null 2>&1 || true
  done
  local a b
  a=$(awk '/^summary:/ {print $2}' "$out/cg.$tag.2" 2>/dev/null || true)
  b=$(awk '/^summary:/ {print $2}' "$out/cg.$tag.7" 2>/dev/null || true)
  if [[ -n "$a" && -n "$b" ]]; then
    echo "$side $program $case $(((b - a) / 5))" >"$out/ir.$tag"
  else
    echo "$side $program $case: callgrind gave no count" >>"$out/failed"
  fi
}

if ((callgrind)) && command -v valgrind >/dev/null; then
  echo "counting instructions under callgrind ..." >&2
  jobs=0
  while read -r kind program case fn; do
    [[ "$kind" == count ]] || continue
    wanted "$program" || continue
    [[ "$case" =~ $filter ]] || continue
    count "$ours" "$program" "$case" "${fn:--}" ours &
    if [[ -n "$base" && -x "$base/benchmarks/$program" ]]; then count "$base" "$program" "$case" "${fn:--}" base & fi
    jobs=$((jobs + 1))
    if ((jobs % 4 == 0)); then wait; fi
  done <"$pairs"
  wait
fi

python3 "$root/scripts/bench_table.py" "$out" "$pairs" "$reps" ${base:+--base}
status=0
if [[ -s "$out/failed" ]]; then
  echo >&2
  echo "bench.sh: these could not be measured:" >&2
  cat "$out/failed" >&2
  status=1
fi
exit $status

#!/usr/bin/env bash
# fuzz.sh [seconds]: builds every libFuzzer entry of tests/fuzz with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer, then runs each for the given time (default 30 s), a few at a
# time, on a seed corpus and dictionary from the tests. Fails when an entry finds a fault; the
# input that shows it is kept in build/fuzz/run/<entry>/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
jobs="${KEST_FUZZ_JOBS:-$(nproc)}"
bash "$root/scripts/setup.sh"
source "$root/scripts/common.sh"
build_tree fuzz "$jobs"

bin="$root/build/fuzz/tests/fuzz"
work="$root/build/fuzz/run"
mkdir -p "$work"
targets=()
for entry in "$root"/tests/fuzz/*Fuzz.cpp; do targets+=("$(basename "$entry" .cpp)"); done

fuzz_one() {
  local name="$1" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/seeds"
  # An entry that shares the seed protocol writes its seeds and dictionary and ends; any other
  # ends at once (-runs=0) and starts from an empty corpus.
  KEST_FUZZ_SEED_DIR="$dir/seeds" "$bin/$name" -runs=0 >"$dir/seed.log" 2>&1
  find "$dir/seeds" -type f -exec cp -f {} "$dir/corpus/" \;
  local dict=()
  if [[ -s "$dir/seeds.dict" ]]; then dict=(-dict="$dir/seeds.dict"); fi
  # An entry may name a longer input it needs in its source ("fuzz-max-len=N").
  local maxlen
  maxlen=$(grep -o 'fuzz-max-len=[0-9]*' "$root/tests/fuzz/$name.cpp" | head -1 | cut -d= -f2 || true)
  (cd "$dir" && "$bin/$name" -max_total_time="$seconds" -max_len="${maxlen:-8192}" -timeout=10 -rss_limit_mb=2048 \
     "${dict[@]}" -print_final_stats=1 corpus >"$dir/log" 2>&1)
}

echo "== fuzz: ${#targets[@]} entries, ${seconds} s each, $jobs at a time"
declare -A pids=()
failed=()
for name in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  fuzz_one "$name" & pids[$name]=$!
done
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || echo "?")
    echo "   $name: ok ($runs runs)"
  else
    failed+=("$name")
    echo "   $name: FAILED"
    grep -E -A20 "ERROR|property failed|runtime error" "$work/$name/log" | head -40 || true
    tail -n 5 "$work/$name/log" || true
  fi
done
if ((${#failed[@]})); then
  echo "== fuzz: faults found by ${failed[*]} (inputs and logs in build/fuzz/run/)"
  exit 1
fi
echo "== fuzz: no faults"

#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: under AddressSanitizer and
# UndefinedBehaviorSanitizer, again under ThreadSanitizer, then in the optimised build
# (which also compiles the benchmarks). The tests labelled "long" run once, in the first
# pass.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KEST_JOBS:-$(nproc)}"
bash "$root/scripts/setup.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Tests that need a decimal-comma locale fail instead of skipping when it is missing.
export KEST_REQUIRE_LOCALES=1

source "$root/scripts/common.sh"

run() {
  local preset="$1"; shift
  build_tree "$preset" "$jobs"
  echo "== $preset: test"
  (cd "$root/build/$preset" && ctest --output-on-failure -j "$jobs" "$@")
}

run asan
run tsan --repeat until-fail:3 -LE long
run release -LE long

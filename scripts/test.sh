#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests again under ThreadSanitizer,
# then the whole suite in the optimised build (which also compiles the benchmarks).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/setup.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

run() {
  local preset="$1"; shift
  echo "== $preset: build"
  mkdir -p "$root/build"
  if ! bash "$root/scripts/build.sh" "$preset" -j "$jobs" >"$root/build/$preset.log" 2>&1; then
    grep -E -A5 "error|FAILED" "$root/build/$preset.log" | head -100
    echo "== $preset: build failed (full log: build/$preset.log)"
    exit 1
  fi
  echo "== $preset: test"
  (cd "$root/build/$preset" && ctest --output-on-failure -j "$jobs" "$@")
}

run asan
run tsan -L concurrency --repeat until-fail:3
run release

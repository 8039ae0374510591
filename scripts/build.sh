#!/usr/bin/env bash
# build.sh <preset> [cmake --build args...]: configures (once) and builds one tree.
#   release: optimised, with benchmarks   asan: address + undefined sanitizers   tsan: thread sanitizer
#   fuzz: the libFuzzer entries of tests/fuzz, built with clang (address + undefined sanitizers)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-release}"; shift || true
dir="${KEST_BUILD_DIR:-$root/build/$preset}"
case "$preset" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKEST_SANITIZE=none -DKEST_BUILD_BENCHMARKS=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKEST_SANITIZE=asan -DKEST_BUILD_BENCHMARKS=OFF) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKEST_SANITIZE=tsan -DKEST_BUILD_BENCHMARKS=OFF) ;;
  fuzz)    args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
                 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKEST_SANITIZE=fuzz -DKEST_BUILD_FUZZ=ON
                 -DKEST_BUILD_TESTS=OFF -DKEST_BUILD_BENCHMARKS=OFF) ;;
  *) echo "build.sh: unknown preset '$preset' (release, asan, tsan, fuzz)" >&2; exit 2 ;;
esac
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
cmake --build "$dir" "$@"

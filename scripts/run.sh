#!/usr/bin/env bash
# Installs what is missing, builds the optimised tree and starts the runner with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release -j "$(nproc)" >/dev/null
exec "$root/build/release/src/runner/runner" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the runner and the example plug-in (optimised tree) and
# starts the runner. Without arguments it runs stand-alone: the example driver replays
# examples/standalone.json. Any arguments are the runner's own (see --help). Ctrl-C ends it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release -j "$(nproc)" --target runner example_driver >/dev/null
if (($# == 0)); then
  set -- --lib example_driver --cfgFile "$root/examples/standalone.json" --flush on
fi
exec "$root/build/release/src/runner/runner" "$@"

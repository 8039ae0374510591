#!/usr/bin/env bash
# Installs what is missing, builds the runner and the LON plug-in (optimised tree) and starts
# the runner. Without arguments it runs stand-alone: the LON plug-in replays
# examples/lon-standalone.json on the virtual LON network of examples/lonstack.json, puts its
# network interface on the bus and scans for the network's devices. Any arguments are the
# runner's own (see --help). Ctrl-C ends it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release -j "$(nproc)" --target runner example_driver OXA_driver >/dev/null
if (($# == 0)); then
  # The stack keeps what it persists below the database folder, out of the source tree.
  mkdir -p "$root/build/demo"
  export LONSTACK_NET="${LONSTACK_NET:-$root/examples/lonstack.json}"
  set -- --lib OXA_driver --cfgFile "$root/examples/lon-standalone.json" --dbDir "$root/build/demo/" --flush on
fi
exec "$root/build/release/src/runner/runner" "$@"

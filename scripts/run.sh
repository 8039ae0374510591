#!/usr/bin/env bash
# Installs what is missing, builds the runner, the LON plug-in and lonsim (optimised tree) and
# starts the runner. Without arguments it runs the main job: lonsim serves the IP-852 router of
# examples/lonsim-cfgsrv.json, and the LON plug-in replays examples/lon-cfgsrv.json, whose
# configuration server on 127.0.0.10:1629 serves the IP-852 channel that the router joins.
# Any arguments are the runner's own (see --help). Ctrl-C ends it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release -j "$(nproc)" --target runner example_driver OXA_driver lonsim >/dev/null
runner="$root/build/release/src/runner/runner"
if (($# > 0)); then
  exec "$runner" "$@"
fi
# The stack keeps what it persists below the database folder, out of the source tree; a router
# that remembers another run's server would not register as new.
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
"$root/build/release/src/platform/lonstack/sim/lonsim" --net "$root/examples/lonsim-cfgsrv.json" \
  --log "$demo/lonsim.jsonl" &
lonsim=$!
trap 'kill "$lonsim" 2>/dev/null; wait "$lonsim" 2>/dev/null || true' EXIT
trap 'kill -TERM "$child" 2>/dev/null' INT TERM
"$runner" --lib OXA_driver --cfgFile "$root/examples/lon-cfgsrv.json" --dbDir "$demo/" --flush on &
child=$!
# A signal interrupts the wait; it is taken again until the runner has ended (a process that
# ended and was not waited for still answers kill -0), so the script ends with its exit code.
while :; do
  if wait "$child"; then status=0; else status=$?; fi
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"

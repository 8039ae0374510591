# Shared by the scripts that build before they run something.

# build_tree <preset> <jobs>: builds build/<preset>, its output in build/<preset>.log; on a
# failure prints the first errors and the end of the log, whatever the search finds, and exits.
build_tree() {
  local preset="$1" jobs="$2"
  local log="$root/build/$preset.log"
  echo "== $preset: build"
  mkdir -p "$root/build"
  if ! bash "$root/scripts/build.sh" "$preset" -j "$jobs" >"$log" 2>&1; then
    grep -i -E -A5 "error|failed" "$log" | head -60 || true
    echo "-- last lines of build/$preset.log:"
    tail -n 30 "$log" || true
    echo "== $preset: build failed (full log: build/$preset.log)"
    exit 1
  fi
}

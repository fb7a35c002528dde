#!/bin/sh
# Runs the whole test suite of each Windows preset many times, to count
# intermittent failures (nothing is retried):
#
#   scripts/repeat-windows-suites.sh [RUNS]       50 runs of win64 and of win32
#   ZELVAR_PRESETS="win64" ...                    only these presets
#   ZELVAR_REPEAT_ROOT=DIR ...                    build trees DIR/<preset> (default: a private
#                                                 tree per preset under build/, so a build in
#                                                 progress in build/<preset> is not disturbed)
#
# The presets run side by side, each in its own build tree and wine prefix; the
# runs of one preset follow each other. Each run is `ctest` over the whole
# suite with the preset's settings. The log of every failed run is kept in
# DIR/<preset>-runs/; the last line per preset gives the count.
set -e
cd "$(dirname "$0")/.."
runs=${1:-50}
presets=${ZELVAR_PRESETS:-win64 win32}
root=${ZELVAR_REPEAT_ROOT:-$PWD/build/repeat}
jobs=$(nproc 2>/dev/null || echo 2)

for preset in $presets; do
  echo "=== $preset: configure and build in $root/$preset"
  cmake --preset "$preset" -B "$root/$preset" >/dev/null
  cmake --build "$root/$preset" -j "$jobs" >/dev/null
done

repeat_preset() {
  preset=$1
  dir=$root/$preset
  logs=$root/$preset-runs
  rm -rf "$logs"
  mkdir -p "$logs"
  failed=0
  run=1
  while [ "$run" -le "$runs" ]; do
    # The preset's test settings (2 programs at a time, output of failures), on this tree.
    if ctest --test-dir "$dir" -j 2 --output-on-failure >"$logs/run-$run.log" 2>&1; then
      rm -f "$logs/run-$run.log"
    else
      failed=$((failed + 1))
      echo "$preset run $run FAILED: $(grep -E '^[[:space:]]*[0-9]+ - ' "$logs/run-$run.log" | tr -s ' ' | tr '\n' ';')"
    fi
    run=$((run + 1))
  done
  echo "=== $preset: $((runs - failed)) of $runs runs passed, $failed failed (logs of failed runs in $logs)"
  [ "$failed" -eq 0 ]
}

pids=
for preset in $presets; do
  repeat_preset "$preset" &
  pids="$pids $!"
done
status=0
for pid in $pids; do
  wait "$pid" || status=1
done
exit $status

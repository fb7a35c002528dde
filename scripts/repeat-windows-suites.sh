#!/bin/sh
# Runs the whole test suite of each Windows preset many times, to count
# intermittent failures (nothing is retried):
#
#   scripts/repeat-windows-suites.sh [RUNS]       50 runs of win64 and of win32
#   ZELVAR_PRESETS="win64" ...                    only these presets
#   ZELVAR_REPEAT_ROOT=DIR ...                    build trees DIR/<preset> (default: a private
#                                                 tree per preset under build/, so a build in
#                                                 progress in build/<preset> is not disturbed)
#   ZELVAR_REPEAT_LANES=N ...                     N build trees (and wine prefixes) per preset,
#                                                 the runs shared out among them (default 1)
#
# The presets run side by side, each in its own build trees and wine prefixes; the
# runs of one tree follow each other. Each run is `ctest` over the whole
# suite with the preset's settings. The log of every failed run is kept in
# DIR/<preset>-runs/; the last line per preset gives the count.
set -e
cd "$(dirname "$0")/.."
runs=${1:-50}
presets=${ZELVAR_PRESETS:-win64 win32}
root=${ZELVAR_REPEAT_ROOT:-$PWD/build/repeat}
jobs=$(nproc 2>/dev/null || echo 2)
lanes=${ZELVAR_REPEAT_LANES:-1}

tree() { # preset lane
  if [ "$2" -eq 1 ]; then echo "$root/$1"; else echo "$root/$1-lane$2"; fi
}

for preset in $presets; do
  lane=1
  while [ "$lane" -le "$lanes" ]; do
    dir=$(tree "$preset" "$lane")
    echo "=== $preset: configure and build in $dir"
    cmake --preset "$preset" -B "$dir" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
    lane=$((lane + 1))
  done
done

# Runs first..last of a preset on one tree; prints one line per failed run and
# the count of failures last.
repeat_lane() {
  preset=$1 dir=$2 first=$3 last=$4 logs=$5
  failed=0
  run=$first
  while [ "$run" -le "$last" ]; do
    # The preset's test settings (2 programs at a time, output of failures), on this tree.
    if ctest --test-dir "$dir" -j 2 --output-on-failure >"$logs/run-$run.log" 2>&1; then
      rm -f "$logs/run-$run.log"
    else
      failed=$((failed + 1))
      echo "$preset run $run FAILED: $(grep -E '^[[:space:]]*[0-9]+ - ' "$logs/run-$run.log" | tr -s ' ' | tr '\n' ';')"
    fi
    run=$((run + 1))
  done
  echo "$failed" >"$logs/lane-$dir_lane.failed"
}

repeat_preset() {
  preset=$1
  logs=$root/$preset-runs
  rm -rf "$logs"
  mkdir -p "$logs"
  per_lane=$(( (runs + lanes - 1) / lanes ))
  lane=1 first=1 lane_pids=
  while [ "$lane" -le "$lanes" ] && [ "$first" -le "$runs" ]; do
    last=$((first + per_lane - 1))
    [ "$last" -le "$runs" ] || last=$runs
    dir_lane=$lane repeat_lane "$preset" "$(tree "$preset" "$lane")" "$first" "$last" "$logs" &
    lane_pids="$lane_pids $!"
    first=$((last + 1))
    lane=$((lane + 1))
  done
  for pid in $lane_pids; do wait "$pid"; done
  failed=$(cat "$logs"/lane-*.failed | awk '{ n += $1 } END { print n + 0 }')
  rm -f "$logs"/lane-*.failed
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

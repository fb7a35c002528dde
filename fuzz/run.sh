#!/bin/bash
# Builds the fuzz preset and runs every fuzz target for SECONDS seconds over a
# copy of its corpus (the committed corpus does not grow), the targets
# side by side. Before that, each target runs once over each of its committed
# regression inputs (fuzz/corpus/<target>/regression-*).
#
#   fuzz/run.sh SECONDS
#
# Exits non-zero when a build step fails or any target crashes, leaks, times
# out or runs out of memory. Logs and any crashing inputs are kept in
# build/fuzz/fuzz-results/.
set -euo pipefail

if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS" >&2
    exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset fuzz
cmake --build --preset fuzz

targets=(fuzz_camera fuzz_unpack fuzz_url_manifest fuzz_features)
bin=build/fuzz/bin
results=build/fuzz/fuzz-results
rm -rf "$results"
mkdir -p "$results"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0

# The named regressions: every input once, each on its own so that every
# failing one is named. Those that pass join the corpus copy below; a failing
# one is left out, so that the fuzzing stage can still find other faults.
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    cp fuzz/corpus/"$target"/seed-* "$work/$target/"
    for input in fuzz/corpus/"$target"/regression-*; do
        [ -e "$input" ] || continue
        name=$(basename "$input")
        log="$results/$target-$name.log"
        if "$bin/$target" "$input" >"$log" 2>&1; then
            cp "$input" "$work/$target/"
        else
            echo "$target: FAULT on $name (log: $log)" >&2
            grep -E '^(SUMMARY|==FUZZ FAULT==)|runtime error' "$log" >&2 || true
            status=1
        fi
    done
done

# Bounded fuzzing, the targets in parallel. An input running longer than 10 s
# (a hang) or a process above 2 GiB (a memory blow-up) is a fault.
declare -A max_len=([fuzz_camera]=8192 [fuzz_unpack]=4096 [fuzz_url_manifest]=512 [fuzz_features]=32768)
pids=()
for target in "${targets[@]}"; do
    "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]}" \
        -print_final_stats=1 -artifact_prefix="$results/$target-" "$work/$target" \
        >"$results/$target.log" 2>&1 &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$results/$target.log")
        echo "$target: ${runs:-?} executions in ${seconds} s, no fault"
    else
        echo "$target: FAULT (log: $results/$target.log)" >&2
        grep -E '^(==[0-9]+==ERROR|SUMMARY|==FUZZ FAULT==)|runtime error|Test unit written' \
            "$results/$target.log" >&2 || true
        status=1
    fi
done
exit $status

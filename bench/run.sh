#!/bin/sh
# The one command for the benchmarks: builds the linux preset with the
# benchmarks switched on, runs them, and regenerates the figures and the plot.
#
#   bench/run.sh                       everything (about two minutes)
#   bench/run.sh --benchmark_filter=cpu/   any Google Benchmark option is passed on
#   ZELVAR_SKIP_INSTALL=1 bench/run.sh     do not install missing packages
#
# Results: build/linux/bench-results/results.json (Google Benchmark's JSON),
# results.csv, download_time.csv, summary.md (the tables of
# docs/performance.md) and console.txt; the plot: docs/download_time.png.
# The project's own build dependencies come from scripts/install-deps.sh.
set -e
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-/usr/bin/python3}

if [ -z "$ZELVAR_SKIP_INSTALL" ]; then
  scripts/install-deps.sh native
  missing=
  dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing="$missing libbenchmark-dev"
  "$PYTHON" -c 'import matplotlib' >/dev/null 2>&1 || missing="$missing python3-matplotlib"
  if [ -n "$missing" ]; then
    SUDO=
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends $missing
  fi
fi

cmake --preset linux -DZELVAR_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset linux --target zelvar_bench

out=build/linux/bench-results
mkdir -p "$out"
build/linux/bin/zelvar_bench --benchmark_counters_tabular=true \
  --benchmark_out="$out/results.json" --benchmark_out_format=json "$@" | tee "$out/console.txt"
"$PYTHON" bench/report.py "$out/results.json" "$out" >/dev/null
if grep -q '^download/' "$out/results.csv"; then
  "$PYTHON" bench/plot.py "$out/download_time.csv" docs/download_time.png
fi
# The feature commands on the real-time simulated camera: fails when an
# uncached get Width leaves its bound against its floor.
cmake --build --preset linux --target zelvar-clp
"$PYTHON" bench/bench_features.py --out "$out"
echo "figures: $out/summary.md, $out/features.md; plot: docs/download_time.png"

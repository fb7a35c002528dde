#!/bin/sh
# The one command for the benchmarks: builds the linux preset with the
# benchmarks switched on, runs them, holds their figures to their bounds and
# regenerates the figures, the plot and the generated tables of
# docs/performance.md.
#
#   bench/run.sh                       everything (a few minutes)
#   bench/run.sh --short               the bounded figures only, in short runs
#                                      (what scripts/test.sh runs; writes no doc)
#   bench/run.sh --benchmark_filter=cpu/   any Google Benchmark option is passed on
#   ZELVAR_SKIP_INSTALL=1 bench/run.sh     do not install missing packages
#
# Exits 1 when a figure leaves its bound (bench/report.py: the contention
# ratios of the driver and of its negative control, ReadBytes against the
# least, flushes and extra writes, the ideal link against the prescribed
# sequence, allocations per call, one more get in a shell against 1 ms plus
# its wire time: bench/bench_shell.py) or, in a full run, when the uncached
# get Width leaves its bound (bench/bench_features.py).
#
# Results: build/linux/bench-results/results.json (Google Benchmark's JSON),
# results.csv, download_time.csv, summary.md (the tables of
# docs/performance.md, the bounds last) and console.txt; the plot:
# docs/download_time.png.
# The project's own build dependencies come from scripts/install-deps.sh.
set -e
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-/usr/bin/python3}
short=
if [ "$1" = --short ]; then
  short=1
  shift
fi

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
cmake --build --preset linux --target zelvar_bench -j "${ZELVAR_BENCH_JOBS:-4}"

out=build/linux/bench-results
mkdir -p "$out"
if [ -n "$short" ]; then
  out=build/linux/bench-results/short
  mkdir -p "$out"
  ZELVAR_BENCH_SHORT=1 build/linux/bin/zelvar_bench --benchmark_counters_tabular=true \
    --benchmark_filter='download/zip/|pieces/|cpu/(zip/xml127K|plain/xml1M)|contention/.*/(driver|locking-port)/' \
    --benchmark_out="$out/results.json" --benchmark_out_format=json "$@" >"$out/console.txt"
  status=0
  # One more command in a shell (bench/bench_shell.py): its bound joins the report's.
  cmake --build --preset linux --target zelvar-clp -j "${ZELVAR_BENCH_JOBS:-4}" >/dev/null
  "$PYTHON" bench/bench_shell.py --repeat 3 --out "$out" >/dev/null || status=1
  "$PYTHON" bench/report.py "$out/results.json" "$out" >/dev/null || status=1
  sed -n '/^## Bounds/,$p' "$out/summary.md"
  exit $status
fi

build/linux/bin/zelvar_bench --benchmark_counters_tabular=true \
  --benchmark_out="$out/results.json" --benchmark_out_format=json "$@" | tee "$out/console.txt"
status=0
cmake --build --preset linux --target zelvar-clp
"$PYTHON" bench/bench_shell.py --out "$out" || status=1
doc=
if [ $# = 0 ]; then doc="--doc docs/performance.md"; fi
"$PYTHON" bench/report.py "$out/results.json" "$out" $doc >/dev/null || status=1
if grep -q '^download/' "$out/results.csv"; then
  "$PYTHON" bench/plot.py "$out/download_time.csv" docs/download_time.png
fi
# The feature commands on the real-time simulated camera: fails when an
# uncached get Width leaves its bound against its floor.
cmake --build --preset linux --target zelvar-clp
"$PYTHON" bench/bench_features.py --out "$out" || status=1
sed -n '/^## Bounds/,$p' "$out/summary.md"
echo "figures: $out/summary.md, $out/features.md; plot: docs/download_time.png"
exit $status

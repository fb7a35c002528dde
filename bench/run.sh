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
# its wire time: bench/bench_shell.py), when xml --max-baud at 9600 bit/s
# leaves its bound against the frames it needs without a size query
# (bench/bench_xml.py), or, in a full run, when the uncached get Width leaves
# its bound (bench/bench_features.py).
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
  command -v valgrind >/dev/null 2>&1 || missing="$missing valgrind"
  if [ -n "$missing" ]; then
    SUDO=
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends $missing
  fi
fi

cmake --preset linux -DZELVAR_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset linux --target zelvar_bench zelvar_bench_instructions zelvar-clp zelvar-camsim -j "${ZELVAR_BENCH_JOBS:-4}"

# The time limit counts from here, after the build: a driver that waits where
# it should not (a flush before every frame makes the real-time contention
# cases run for many minutes) fails instead of holding the test command up.
limit=${ZELVAR_BENCH_LIMIT:-}
if [ -z "$limit" ]; then
  if [ -n "$short" ]; then limit=120; else limit=900; fi
fi
started=$(date +%s)
# limited COMMAND...: runs it in what is left of the limit; exit status 124 when that runs out.
limited() {
  left=$((limit - ($(date +%s) - started)))
  if [ "$left" -le 0 ]; then return 124; fi
  timeout "$left" "$@"
}
over_limit() {
  echo "bench/run.sh: the benchmarks ran past their limit of $limit s (after the build): FAIL" >&2
  exit 1
}

out=build/linux/bench-results
mkdir -p "$out"
if [ -n "$short" ]; then
  out=build/linux/bench-results/short
  mkdir -p "$out"
  status=0
  ZELVAR_BENCH_SHORT=1 limited build/linux/bin/zelvar_bench --benchmark_counters_tabular=true \
    --benchmark_filter='download/zip/|pieces/|cpu/(zip/xml127K|plain/xml1M)|contention/.*/(driver|locking-port)/|probe/' \
    --benchmark_out="$out/results.json" --benchmark_out_format=json "$@" >"$out/console.txt" || status=$?
  if [ $status = 124 ]; then over_limit; fi
  if [ $status != 0 ]; then exit $status; fi
  limited "$PYTHON" bench/instructions.py --out "$out" >/dev/null || status=$?
  if [ $status = 124 ]; then over_limit; fi
  if [ $status != 0 ]; then exit $status; fi
  # One more command in a shell: its figure (shell.json) joins the report's bounds.
  limited "$PYTHON" bench/bench_shell.py --repeat 3 --out "$out" >/dev/null || { rc=$?; if [ $rc = 124 ]; then over_limit; fi; status=1; }
  "$PYTHON" bench/report.py "$out/results.json" "$out" --instructions "$out/instructions.json" >/dev/null || status=1
  sed -n '/^## Bounds/,$p' "$out/summary.md"
  limited "$PYTHON" bench/bench_xml.py --out "$out" || { rc=$?; if [ $rc = 124 ]; then over_limit; fi; status=1; }
  echo "bench/run.sh --short: $(($(date +%s) - started)) s of its limit of $limit s"
  exit $status
fi

status=0
limited build/linux/bin/zelvar_bench --benchmark_counters_tabular=true \
  --benchmark_out="$out/results.json" --benchmark_out_format=json "$@" | tee "$out/console.txt"
# The pipe's status is tee's: the limit is checked by the clock.
if [ $(($(date +%s) - started)) -ge "$limit" ]; then over_limit; fi
limited "$PYTHON" bench/instructions.py --out "$out" || status=$?
if [ $status = 124 ]; then over_limit; fi
limited "$PYTHON" bench/bench_shell.py --out "$out" || { rc=$?; if [ $rc = 124 ]; then over_limit; fi; status=1; }
doc=
if [ $# = 0 ]; then doc="--doc docs/performance.md"; fi
"$PYTHON" bench/report.py "$out/results.json" "$out" --instructions "$out/instructions.json" $doc >/dev/null || status=1
if grep -q '^download/' "$out/results.csv"; then
  "$PYTHON" bench/plot.py "$out/download_time.csv" docs/download_time.png
fi
# The feature commands on the real-time simulated camera: fails when a feature
# command leaves its bound against the protocol's floor; then xml --max-baud
# against the frames it needs.
limited "$PYTHON" bench/bench_features.py --out "$out" || { rc=$?; if [ $rc = 124 ]; then over_limit; fi; status=1; }
limited "$PYTHON" bench/bench_xml.py --out "$out" || { rc=$?; if [ $rc = 124 ]; then over_limit; fi; status=1; }
sed -n '/^## Bounds/,$p' "$out/summary.md"
echo "figures: $out/summary.md, $out/features.md, $out/xml.md; plot: docs/download_time.png"
exit $status

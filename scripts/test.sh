#!/bin/sh
# Builds and runs every test suite:
#   linux         the native suites (internal, module loaded by dlopen, tools end to end)
#   win64, win32  the Windows builds, run under wine (64-bit and 32-bit prefixes)
#   linux32       the 32-bit x86 build (gcc -m32), its suites run natively
#   linux-arm64, linux-armhf  the ARM builds, the driver's suites under qemu
#   asan, tsan    the native suites again under AddressSanitizer + UBSan and ThreadSanitizer
# then a bounded run of every fuzzer, the packages (scripts/test-packages.sh) and the
# main job against the simulated camera.
#
#   scripts/test.sh                  install what is needed, then all of the above
#   ZELVAR_SKIP_INSTALL=1 ...        skip the package step
#   ZELVAR_PRESETS="linux win64" ... only these presets
#   ZELVAR_FUZZ_SECONDS=N ...        seconds per fuzzer (default 60; 0 skips fuzzing)
#   ZELVAR_PACKAGES=0|1 ...          skip the packages, or check them on a run with ZELVAR_PRESETS too
set -e
cd "$(dirname "$0")/.."
if [ -z "$ZELVAR_SKIP_INSTALL" ]; then scripts/install-deps.sh all; fi

jobs=$(nproc 2>/dev/null || echo 2)
presets=${ZELVAR_PRESETS:-linux win64 win32 linux32 linux-arm64 linux-armhf asan tsan}
status=0
for preset in $presets; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  run=
  # ThreadSanitizer refuses some kernels' address-space layouts; run it without randomisation.
  if [ "$preset" = tsan ] && command -v setarch >/dev/null 2>&1; then run="setarch $(uname -m) -R"; fi
  if ! $run ctest --preset "$preset"; then
    echo "=== $preset: FAILED"
    status=1
  fi
done

fuzz_seconds=${ZELVAR_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" != 0 ] && [ -x fuzz/run.sh ]; then
  echo "=== fuzz: $fuzz_seconds s per target"
  if ! fuzz/run.sh "$fuzz_seconds"; then
    echo "=== fuzz: FAILED"
    status=1
  fi
fi

# The benchmarks' bounded figures in short runs (bench/run.sh --short, about
# 25 s after the build): a driver that serialises its ports, reads more often
# than the link needs, flushes a clean link or allocates more, or an xml that
# makes a separate size query, fails here.
# ZELVAR_BENCH=0 skips it; ZELVAR_BENCH=1 runs it on a run with ZELVAR_PRESETS too.
bench=${ZELVAR_BENCH:-}
if [ -z "$bench" ] && [ -z "$ZELVAR_PRESETS" ]; then bench=1; fi
if [ "$bench" = 1 ] && [ -x bench/run.sh ]; then
  echo "=== bench: bounds"
  if ! ZELVAR_SKIP_INSTALL=1 ZELVAR_BENCH_JOBS="$jobs" bench/run.sh --short; then
    echo "=== bench: FAILED"
    status=1
  fi
fi

# The Debian package and the Windows archive: built and checked (installed
# as well when this runs as root on Debian).
packages=${ZELVAR_PACKAGES:-}
if [ -z "$packages" ] && [ -z "$ZELVAR_PRESETS" ]; then packages=1; fi
if [ "$packages" = 1 ] && [ -x scripts/test-packages.sh ]; then
  echo "=== packages"
  if ! ZELVAR_SKIP_INSTALL=1 scripts/test-packages.sh; then
    echo "=== packages: FAILED"
    status=1
  fi
fi

if [ -x scripts/run-main.sh ] && [ -z "$ZELVAR_PRESETS" ]; then
  echo "=== main job"
  if ! ZELVAR_SKIP_INSTALL=1 scripts/run-main.sh; then
    echo "=== main job: FAILED"
    status=1
  fi
fi
exit $status

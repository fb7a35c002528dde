#!/bin/sh
# Builds and runs every test suite: Linux, Windows x64 and Windows x86 (under wine).
#   scripts/test.sh              install what is needed, then build and test all
#   ZELVAR_SKIP_INSTALL=1 ...    skip the package step
set -e
cd "$(dirname "$0")/.."
if [ -z "$ZELVAR_SKIP_INSTALL" ]; then scripts/install-deps.sh all; fi

jobs=$(nproc 2>/dev/null || echo 2)
status=0
for preset in linux win64 win32; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  if ! ctest --preset "$preset"; then status=1; fi
done
exit $status

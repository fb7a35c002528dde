#!/bin/sh
# The main job: builds the host tool and runs it against the simulated camera
# built into it. zelvar-clp loads the driver as GenICam hosts do, probes the
# camera, reads its XML ID and downloads its GenICam description at the
# fastest link rate camera and port share (with a progress bar on a terminal),
# writes it to build/linux/description.xml and sums up what it got in one line.
#   scripts/run-main.sh              install what is needed, build, run
#   ZELVAR_SKIP_INSTALL=1 ...        skip the package step
set -e
cd "$(dirname "$0")/.."
if [ -z "$ZELVAR_SKIP_INSTALL" ]; then scripts/install-deps.sh native; fi

jobs=$(nproc 2>/dev/null || echo 2)
echo "=== linux: configure and build the driver and zelvar-clp"
cmake --preset linux >/dev/null
cmake --build --preset linux --target zelvar-clp -j "$jobs"

output=build/linux/description.xml
echo "=== zelvar-clp --port sim xml --no-cache --max-baud -o $output"
build/linux/bin/zelvar-clp --port sim xml --no-cache --max-baud -o "$output"

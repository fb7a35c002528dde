#!/bin/sh
# The main job: builds the host tool and runs it against the simulated camera.
echo "run-main.sh: the host tool is not built yet; run scripts/test.sh for the test suites." >&2
exit 1

#!/bin/sh
# Shows that each bound of the benchmarks can fail: applies every fault of a
# table (bench/can-it-fail.faults, or the one given with --table) to a copy of
# the tree, runs its check there and expects it to fail with the figure named.
# Run by hand, not by CI (it builds the copy and takes some minutes).
#
#   bench/can-it-fail.sh                     every fault of the benchmarks' table
#   bench/can-it-fail.sh slower-detection    only the faults named
#   bench/can-it-fail.sh --table FILE ...    another table of faults
exec "${PYTHON:-/usr/bin/python3}" "$(dirname "$0")/can_it_fail.py" "$@"

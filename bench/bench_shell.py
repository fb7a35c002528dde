#!/usr/bin/env python3
"""What one more feature command costs in a zelvar-clp shell, where the session and its evaluator
(zelvar-evaluator) stay from one command to the next.

  bench/bench_shell.py [--clp build/linux/bin/zelvar-clp] [--commands N] [--repeat R] [--out DIR]

A shell of N `get Width` lines against a shell of one, at 921600 bit/s on the simulated camera in
real time (--sim-realtime paces its link as a serial line would), the runs interleaved so that they
are made side by side. Each extra command costs (T(N) - T(1)) / (N - 1), medians of R runs each; its
wire time is its bytes on the link (from -vv's wire lines, 10 bits a byte). Writes shell.json to DIR.
Exits 1 when an extra command takes more than 1 ms plus its wire time (the bound is a ratio: extra
command / (1 ms + wire time) <= 1): a start of the evaluator per command (a fork, a spawn, a fresh
description) shows there."""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

RATE = 921600
ALLOWANCE_S = 0.001
WIRE_RE = re.compile(r"wire: (\d+) bytes written, (\d+) bytes read")


def shell(clp, env, lines, verbose=False):
    """A shell of lines on the real-time simulated camera: its wall time and its standard error."""
    args = [clp] + (["-vv"] if verbose else []) + ["--port", "sim", "--sim-realtime", "--sim-baud", str(RATE), "shell"]
    started = time.monotonic()
    done = subprocess.run(args, input="".join(line + "\n" for line in lines), env=env, capture_output=True,
                          text=True, timeout=300)
    wall = time.monotonic() - started
    if done.returncode != 0 or done.stdout.count("Width = ") != len(lines):
        raise SystemExit("zelvar-clp shell failed (%d):\n%s" % (done.returncode, done.stderr))
    return wall, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clp", default="build/linux/bin/zelvar-clp")
    parser.add_argument("--commands", type=int, default=51)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--out", default="build/linux/bench-results")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    n = options.commands
    with tempfile.TemporaryDirectory() as cache:
        env = dict(os.environ, ZELVAR_CLP_CACHE=cache, ZELVAR_CLP_HISTORY="")
        for name in ("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", "ZELVAR_PORT"):
            env.pop(name, None)
        shell(options.clp, env, ["get Width"])  # the description into the cache
        # The wire bytes of one more command: the port's counts after each command, -vv.
        _, err = shell(options.clp, env, ["get Width"] * n, verbose=True)
        counts = [int(w) + int(r) for w, r in WIRE_RE.findall(err)]
        wire_bytes = (counts[-1] - counts[0]) / (len(counts) - 1)
        one, many = [], []
        for _ in range(options.repeat):
            one.append(shell(options.clp, env, ["get Width"])[0])
            many.append(shell(options.clp, env, ["get Width"] * n)[0])
    extra = (statistics.median(many) - statistics.median(one)) / (n - 1)
    wire = wire_bytes * 10 / RATE
    ratio = extra / (ALLOWANCE_S + wire)
    result = {"rate": RATE, "commands": n, "one_s": one, "many_s": many, "extra_command_s": extra,
              "wire_bytes_per_command": wire_bytes, "wire_s_per_command": wire, "allowance_s": ALLOWANCE_S,
              "ratio": ratio, "bound": 1.0}
    with open(os.path.join(options.out, "shell.json"), "w") as f:
        json.dump(result, f, indent=2)
    print("shell of %d get Width at %d bit/s: %.3f ms a command after the first (wire %.3f ms, %.0f bytes); "
          "%.2f of 1 ms + wire" % (n, RATE, extra * 1000, wire * 1000, wire_bytes, ratio))
    if ratio > 1.0:
        print("FAIL: one more shell command takes %.3f ms, more than 1 ms + its wire time" % (extra * 1000))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

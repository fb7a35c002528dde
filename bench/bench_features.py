#!/usr/bin/env python3
"""Benchmarks of zelvar-clp's feature commands on the simulated camera in real time.

  bench/bench_features.py [--clp build/linux/bin/zelvar-clp] [--repeat N] [--out DIR]

1. `get Width` with the description cached against uncached (--no-cache), at 9600 and at
   921600 bit/s: wall time of the whole run (process start to exit) and the bytes on the wire,
   with the wire time they cost at the link rate (10 bits a byte). The runs of one rate are
   interleaved, so that the ratio compares runs made side by side.
2. `features --values` on the whole description: register reads, the register bytes they
   carry, the distinct registers (what the features need at the least) and the bytes on the
   wire.

The simulated camera paces its link in real time (--sim-realtime), so the wall times include
the serial transfer as a real camera's link would. Writes features.json and features.md to DIR.

3. The uncached `get Width` at 9600 bit/s against its floor, both from the same run: the
   cached run (the probe, the connection and XML ID, the check of the source's three frames,
   the feature's frames), plus what the download cannot do without: the driver's two 500 ms
   pauses around the rate change, its reads before the raise at the camera's rate (the URL
   slot and the file's first frame, 261 bytes each) and the rest of the description's bytes at
   the raised rate (921600 bit/s). Exits 1 when the ratio is above --bound (default 1.2): a
   size query, a download at the camera's rate or any needless frame shows there.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

WIRE_RE = re.compile(r"wire: (\d+) bytes written, (\d+) bytes read")
FEATURES_RE = re.compile(r"features: (\d+) register reads of (\d+) bytes; (\d+) distinct registers of (\d+) bytes")


def run(clp, cache, args):
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    env.pop("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", None)
    started = time.monotonic()
    done = subprocess.run([clp, "-vv"] + args, env=env, capture_output=True, text=True, timeout=900)
    wall = time.monotonic() - started
    if done.returncode != 0:
        raise SystemExit("zelvar-clp %s failed:\n%s" % (" ".join(args), done.stderr))
    wire = WIRE_RE.search(done.stderr)
    return wall, int(wire.group(1)) + int(wire.group(2)), done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clp", default="build/linux/bin/zelvar-clp")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--out", default="build/linux/bench-results")
    parser.add_argument("--bound", type=float, default=1.2)
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    results = {"get": [], "features": {}}
    lines = ["| rate (bit/s) | description | wall time (s) | bytes on the wire | wire time (s) |",
             "| --- | --- | --- | --- | --- |"]
    with tempfile.TemporaryDirectory() as cache:
        for rate in (9600, 921600):
            sim = ["--sim-realtime", "--sim-baud", str(rate)]
            run(options.clp, cache, sim + ["get", "Width"])  # fills the cache
            samples = {"cached": [], "uncached": []}
            wire = {}
            for _ in range(options.repeat):
                for kind, extra in (("uncached", ["--no-cache"]), ("cached", [])):
                    wall, bytes_, _ = run(options.clp, cache, sim + extra + ["get", "Width"])
                    samples[kind].append(wall)
                    wire[kind] = bytes_
            for kind in ("uncached", "cached"):
                wall = statistics.median(samples[kind])
                entry = {"rate": rate, "description": kind, "wall_s": wall, "wire_bytes": wire[kind],
                         "wire_s": wire[kind] * 10 / rate, "samples": samples[kind]}
                results["get"].append(entry)
                lines.append("| %d | %s | %.3f | %d | %.3f |" % (rate, kind, wall, wire[kind], entry["wire_s"]))
            ratio = statistics.median(samples["uncached"]) / statistics.median(samples["cached"])
            lines.append("| %d | uncached / cached | %.1fx | | |" % (rate, ratio))
            if rate == 9600:
                cached = statistics.median(samples["cached"])
                before_raise = 2 * 261 * 10 / rate
                raised = max(0, wire["uncached"] - wire["cached"] - 2 * 261) * 10 / 921600
                floor = cached + 1.0 + before_raise + raised
                uncached = statistics.median(samples["uncached"])
                results["floor"] = {"rate": rate, "uncached_s": uncached, "floor_s": floor, "cached_s": cached,
                                    "pauses_s": 1.0, "before_raise_s": before_raise, "raised_s": raised,
                                    "ratio": uncached / floor, "bound": options.bound}
        _, wire_bytes, err = run(options.clp, cache, ["features", "--values"])
        match = FEATURES_RE.search(err)
        reads, read_bytes, distinct, distinct_bytes = (int(g) for g in match.groups())
        results["features"] = {"register_reads": reads, "register_bytes": read_bytes, "distinct_registers": distinct,
                               "distinct_bytes": distinct_bytes, "wire_bytes_whole_run": wire_bytes}
    lines += ["", "`features --values` on the whole description (one run, description cached):", "",
              "| register reads | register bytes | distinct registers | their bytes | bytes on the wire (whole run) |",
              "| --- | --- | --- | --- | --- |",
              "| %d | %d | %d | %d | %d |" % (reads, read_bytes, distinct, distinct_bytes, wire_bytes)]
    floor = results["floor"]
    lines += ["", "Uncached `get Width` at 9600 bit/s against its floor (same run):", "",
              "| uncached (s) | floor (s) | of it: cached run | pauses | before the raise | raised transfer | ratio | bound |",
              "| --- | --- | --- | --- | --- | --- | --- | --- |",
              "| %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f |" % (
                  floor["uncached_s"], floor["floor_s"], floor["cached_s"], floor["pauses_s"],
                  floor["before_raise_s"], floor["raised_s"], floor["ratio"], floor["bound"])]
    with open(os.path.join(options.out, "features.json"), "w") as f:
        json.dump(results, f, indent=2)
    with open(os.path.join(options.out, "features.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    if floor["ratio"] > options.bound:
        print("FAIL: the uncached get Width takes %.2f times its floor (bound %.2f)" % (floor["ratio"], options.bound))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

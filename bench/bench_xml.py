#!/usr/bin/env python3
"""`xml --max-baud` at 9600 bit/s on the real-time simulated camera against its floor.

  bench/bench_xml.py [--clp build/linux/bin/zelvar-clp] [--repeat N] [--bound 1.05] [--out DIR]

Each run downloads the description uncached (--no-cache) at the fastest rate, the simulated camera
pacing its link in real time (--sim-realtime) and recording every frame it received
(--sim-wire-log). The figure is the wall time of the whole run, process start to exit (the median of
--repeat runs), against the floor of the same run: the time the protocol prescribes for the frames
the camera received, less a separate size query.

The floor, from the frames alone:
- each frame's bytes, 10 bits each at the rate of the moment: a read costs its command
  (address bytes + 5), the ACK and the response (length + 5); a write its command (address bytes +
  length + 5) and the ACK; the address takes 2, 4, 6 or 8 bytes as the driver encodes it; the rate
  moves after the ACK of each write to the baud register 0x704 (to the raised rate the run's summary
  names, then back);
- the driver's prescribed waits: 500 ms after each acknowledged write of the baud register, and
  the 300 ms flush that starts the rate detection of the probe (the prices are
  bench/bench_features.py's, which prices the feature commands' frames alike);
- a size query is a call of clpGetXMLDescription without a buffer: before the raise, its reads of
  the URL slot and of the file's first frame (255 bytes each) repeat those the transfer makes. Of
  those pairs only the last, the transfer's own, is in the floor.

Writes xml.json and xml.md to DIR; exits 1 when the ratio is above --bound: a size query (1.2
times the floor at 9600 bit/s), a needless frame or a wait shows there.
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

# The protocol's prices of frames and waits are the feature commands' benchmark's own.
from bench_features import BAUD_REGISTER, floor_of, parse_frames

LINK_RE = re.compile(r"\| (\d+) -> (\d+) -> (\d+) bit/s \|")
RATE = 9600


def without_size_query(frames):
    """The frames less the reads of a separate size query; (frames, how many were taken out)."""
    raise_at = next((i for i, f in enumerate(frames)
                     if f[0] == "write" and f[1] <= BAUD_REGISTER < f[1] + f[2]), None)
    if raise_at is None or raise_at + 1 >= len(frames):
        raise SystemExit("no raise of the link rate in the frames: not a raised download")
    file_address = frames[raise_at + 1][1]  # the transfer reads the file from its start
    starts = [i for i in range(raise_at) if frames[i][:3] == ("read", file_address, 255)]
    dropped = set()
    for i in starts[:-1]:  # every pair but the transfer's own
        dropped.add(i)
        if i > 0 and frames[i - 1][0] == "read" and frames[i - 1][2] == 255:
            dropped.add(i - 1)
    return [f for i, f in enumerate(frames) if i not in dropped], len(dropped)


def run(clp, folder, index):
    log = os.path.join(folder, "wire-%d.txt" % index)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(folder, "cache"))
    for name in ("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", "ZELVAR_PORT", "ZELVAR_CLP_CACHE"):
        env.pop(name, None)
    command = [clp, "--port", "sim", "--no-cache", "--sim-realtime", "--sim-baud", str(RATE), "--sim-wire-log", log,
               "xml", "--max-baud", "-o", os.path.join(folder, "d.xml")]
    started = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    wall = time.monotonic() - started
    if done.returncode != 0:
        raise SystemExit("zelvar-clp xml failed:\n%s" % done.stderr)
    link = LINK_RE.search(done.stderr)
    if link is None:
        raise SystemExit("no link rates in the summary:\n%s" % done.stderr)
    with open(log) as f:
        text = f.read()
    frames = parse_frames(text)
    if len(frames) != len(text.splitlines()):
        raise SystemExit("%s: lines that are not frames:\n%s" % (log, text))
    return wall, frames, tuple(int(rate) for rate in link.groups())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clp", default="build/linux/bin/zelvar-clp")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--bound", type=float, default=1.05)
    parser.add_argument("--out", default="build/linux/bench-results")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    walls, floors = [], []
    with tempfile.TemporaryDirectory() as folder:
        for index in range(options.repeat):
            wall, frames, rates = run(options.clp, folder, index)
            kept, dropped = without_size_query(frames)
            parts = floor_of(kept, RATE)
            wire, waits = parts["bytes_s"], parts["floor_s"] - parts["bytes_s"]
            walls.append(wall)
            floors.append({"frames": len(frames), "size_query_frames": dropped, "wire_s": wire, "waits_s": waits,
                           "floor_s": wire + waits, "rates": rates})
    wall = statistics.median(walls)
    floor = floors[0]
    if any(f["floor_s"] != floor["floor_s"] for f in floors):
        raise SystemExit("the runs received different frames: %s" % floors)
    ratio = wall / floor["floor_s"]
    result = {"rate": RATE, "wall_s": wall, "samples": walls, "ratio": ratio, "bound": options.bound, **floor}
    lines = ["`xml --max-baud` at %d bit/s, uncached, against the frames it needs without a size query:" % RATE, "",
             "| run (s) | floor (s) | of it: frames | waits | frames received | of them a size query | ratio | bound |",
             "| --- | --- | --- | --- | --- | --- | --- | --- |",
             "| %.3f | %.3f | %.3f | %.3f | %d | %d | %.3f | %.2f |" % (
                 wall, floor["floor_s"], floor["wire_s"], floor["waits_s"], floor["frames"],
                 floor["size_query_frames"], ratio, options.bound)]
    with open(os.path.join(options.out, "xml.json"), "w") as f:
        json.dump(result, f, indent=2)
    with open(os.path.join(options.out, "xml.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n" + "\n".join(lines))
    if ratio > options.bound:
        print("FAIL: xml --max-baud takes %.2f times its floor without a size query (bound %.2f)" %
              (ratio, options.bound))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

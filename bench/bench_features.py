#!/usr/bin/env python3
"""Benchmarks of zelvar-clp's feature commands against the protocol's floor, in real time.

  bench/bench_features.py [--clp build/linux/bin/zelvar-clp] [--camsim build/linux/bin/zelvar-camsim]
                          [--repeat N] [--out DIR] [--bound 1.05] [--rates 9600,115200,921600]

1. `get Width` uncached (--no-cache) and cached, with the camera and the port starting at 9600,
   115200 and 921600 bit/s, on the in-process simulated camera paced in real time
   (--sim-realtime), and at 9600 bit/s on zelvar-camsim --realtime through a pseudo-terminal:
   the wall time of the whole run (process start to exit) against its floor, priced from the
   protocol for the frames the camera received in that run (the --sim-wire-log record, or
   camsim's -vv lines): every byte 10 bits at the rate the frame was heard at (a read: its
   command, the ACK and the response; a write: its command and the ACK), the 300 ms flush that
   opens the rate detection, 325 ms (the 25 ms ACK timeout and a flush) and the 7-byte command
   for every rate the detection tries before the camera's, and 500 ms after every write of the
   baud register. Runs of one rate are interleaved (uncached, cached, ...); the best ratio of
   the repeats is held, since load on the machine only lengthens a run. Exits 1 when a ratio is
   above --bound, or below 0.99: a run faster than the protocol allows means the simulated line
   does not pace something.
2. `features --values` on the whole description: register reads, the register bytes they
   carry, the distinct registers (what the features need at the least) and the bytes on the
   wire.

Writes features.json and features.md to DIR.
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
FRAME_RE = re.compile(r"#\d+ (read|write|frame) address=0x([0-9A-F]+) length=(\d+) at (\d+) bit/s( bcc)?: (\w+)")

# The protocol's prices (the driver's Parts on rate detection and the baud register).
FLUSH_S = 0.300
DETECTION_ACK_TIMEOUT_S = 0.025
SETTLE_S = 0.500
PROBE_ORDER = (9600, 115200, 921600, 57600, 38400, 19200, 460800, 230400)
BAUD_REGISTER = 0x704
LOWER_BOUND = 0.99


def address_bytes(address):
    if address <= 0xFFFF:
        return 2
    if address <= 0xFFFFFFFF:
        return 4
    if address <= 0xFFFFFFFFFFFF:
        return 6
    return 8


def byte_s(count, rate):
    return count * 10.0 / rate


def floor_of(frames, start_rate):
    """The protocol's least time for these frames (operation, address, length, rate, verdict)."""
    parts = {"bytes_s": 0.0, "flush_s": FLUSH_S, "candidates_s": 0.0, "settles_s": 0.0}
    for rate in PROBE_ORDER:
        if rate == start_rate:
            break
        parts["candidates_s"] += byte_s(5 + address_bytes(0x208), rate) + DETECTION_ACK_TIMEOUT_S + FLUSH_S
    for op, address, length, rate, verdict in frames:
        command = 5 + address_bytes(address) + (length if op == "write" else 0)
        answer = 1 + (length + 5 if op == "read" and verdict == "ACK" else 0)
        parts["bytes_s"] += byte_s(command + answer, rate)
        if op == "write" and address == BAUD_REGISTER and verdict == "ACK":
            parts["settles_s"] += SETTLE_S
    parts["floor_s"] = sum(parts.values())
    return parts


def parse_frames(text):
    return [(m.group(1), int(m.group(2), 16), int(m.group(3)), int(m.group(4)), m.group(6))
            for m in map(FRAME_RE.search, text.splitlines()) if m]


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


class Camsim:
    """zelvar-camsim --realtime -vv on a pseudo-terminal; its frame lines go to a log file."""

    def __init__(self, camsim, rate, folder):
        self.log_path = os.path.join(folder, "camsim-%d.log" % rate)
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([camsim, "--realtime", "-vv", "--no-stdin", "--baud", str(rate)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log,
                                        text=True)
        self.path = self.process.stdout.readline().strip()
        if not self.path:
            self.stop()
            raise SystemExit("zelvar-camsim printed no terminal")

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.log.close()


def measure(options, cache, folder, rate, camsim=None):
    """Interleaved uncached and cached get Width at one start rate: per kind the walls, ratios, floor."""
    samples = {"uncached": [], "cached": []}
    floors = {}
    wire = {}
    wire_log = os.path.join(folder, "wire.log")
    if camsim is None:
        port = ["--sim-realtime", "--sim-baud", str(rate), "--sim-wire-log", wire_log]
    else:
        port = ["--port", camsim.path]
    run(options.clp, cache, port + ["get", "Width"])  # fills the cache
    for _ in range(options.repeat):
        for kind, extra in (("uncached", ["--no-cache"]), ("cached", [])):
            before = len(camsim.text()) if camsim else 0
            wall, bytes_, _ = run(options.clp, cache, port + extra + ["get", "Width"])
            if camsim is None:
                with open(wire_log) as f:
                    frames = parse_frames(f.read())
            else:
                frames = parse_frames(camsim.text()[before:])
            floor = floor_of(frames, rate)
            if kind in floors and abs(floors[kind]["floor_s"] - floor["floor_s"]) > 1e-9:
                raise SystemExit("the frames of %s get Width at %d bit/s changed between runs" % (kind, rate))
            floors[kind] = floor
            floors[kind]["frames"] = len(frames)
            samples[kind].append(wall)
            wire[kind] = bytes_
    out = []
    for kind in ("uncached", "cached"):
        floor = floors[kind]
        ratios = [w / floor["floor_s"] for w in samples[kind]]
        out.append({"link": "camsim" if camsim else "sim", "rate": rate, "description": kind,
                    "wall_s": statistics.median(samples[kind]), "samples": samples[kind],
                    "wire_bytes": wire[kind], "wire_s": wire[kind] * 10 / rate,
                    "best_ratio": min(ratios), "worst_ratio": max(ratios), **floor})
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clp", default="build/linux/bin/zelvar-clp")
    parser.add_argument("--camsim", default="build/linux/bin/zelvar-camsim")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--out", default="build/linux/bench-results")
    parser.add_argument("--bound", type=float, default=1.05)
    parser.add_argument("--rates", default="9600,115200,921600")
    parser.add_argument("--camsim-rates", default="9600")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    results = {"get": [], "features": {}, "bound": options.bound, "lower_bound": LOWER_BOUND}
    with tempfile.TemporaryDirectory() as folder:
        cache = os.path.join(folder, "cache")
        for rate in (int(r) for r in options.rates.split(",") if r):
            results["get"] += measure(options, cache, folder, rate)
        for rate in (int(r) for r in options.camsim_rates.split(",") if r):
            camsim = Camsim(options.camsim, rate, folder)
            try:
                results["get"] += measure(options, cache, folder, rate, camsim)
            finally:
                camsim.stop()
        _, wire_bytes, err = run(options.clp, cache, ["features", "--values"])
        match = FEATURES_RE.search(err)
        reads, read_bytes, distinct, distinct_bytes = (int(g) for g in match.groups())
        results["features"] = {"register_reads": reads, "register_bytes": read_bytes, "distinct_registers": distinct,
                               "distinct_bytes": distinct_bytes, "wire_bytes_whole_run": wire_bytes}

    lines = ["`get Width` against the protocol's floor for its frames (wall time of the whole run; best and "
             "worst ratio of %d runs):" % options.repeat, "",
             "| camera | start rate (bit/s) | description | frames | bytes on the wire | wall time, median (s) | "
             "floor (s) | of it: bytes | flush | rates tried first | settles | ratio, best | ratio, worst |",
             "| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    failed = []
    for e in results["get"]:
        lines.append("| %s | %d | %s | %d | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |" % (
            "zelvar-camsim --realtime" if e["link"] == "camsim" else "--sim-realtime", e["rate"], e["description"],
            e["frames"], e["wire_bytes"], e["wall_s"], e["floor_s"], e["bytes_s"], e["flush_s"], e["candidates_s"], e["settles_s"],
            e["best_ratio"], e["worst_ratio"]))
        if e["best_ratio"] > options.bound or e["best_ratio"] < LOWER_BOUND:
            failed.append("%s get Width at %d bit/s on %s: %.4f of its floor (bounds %.2f to %.2f)" % (
                e["description"], e["rate"], e["link"], e["best_ratio"], LOWER_BOUND, options.bound))
    lines += ["", "`features --values` on the whole description (one run, description cached):", "",
              "| register reads | register bytes | distinct registers | their bytes | bytes on the wire (whole run) |",
              "| --- | --- | --- | --- | --- |",
              "| %d | %d | %d | %d | %d |" % (reads, read_bytes, distinct, distinct_bytes, wire_bytes)]
    results["failed"] = failed
    with open(os.path.join(options.out, "features.json"), "w") as f:
        json.dump(results, f, indent=2)
    with open(os.path.join(options.out, "features.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    for text in failed:
        print("FAIL: " + text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The driver's instructions against zlib's inflate of the same archive, counted by callgrind.

    bench/instructions.py [--program build/linux/bin/zelvar_bench_instructions] --out DIR

Runs the program under valgrind --tool=callgrind with instrumentation off until it asks for it;
the program dumps the counts of each side (the driver's clpGetXMLDescription on a port that
answers at once, zlib's inflate of the entry) under the names "driver LABEL" and "zlib LABEL".
Writes DIR/instructions.json: per archive the two instruction counts and their ratio. The counts
are deterministic: the same binary and the same zlib give the same figures in every run, under
any load. bench/report.py holds the ratio to its bound.
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/linux/bin/zelvar_bench_instructions")
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        base = os.path.join(work, "callgrind.out")
        done = subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + base,
                               options.program], capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout + done.stderr)
            raise SystemExit("instructions.py: %s failed under callgrind" % options.program)
        counts = {}
        for path in glob.glob(base + ".*"):
            with open(path, "rb") as f:
                text = f.read().decode("latin-1")
            name = re.search(r"^desc: Trigger: Client Request: (\S+) (\S+)$", text, re.M)
            summary = re.search(r"^summary: (\d+)$", text, re.M)
            if name and summary:
                counts.setdefault(name.group(2), {})[name.group(1)] = int(summary.group(1))
    sizes = dict(re.findall(r"^(\S+): (\d+ file bytes, \d+ delivered, \d+ frames)$", done.stdout, re.M))
    rows = []
    for label, sides in sorted(counts.items()):
        if "driver" not in sides or "zlib" not in sides:
            raise SystemExit("instructions.py: no count of both sides for %s" % label)
        file_bytes, delivered, frames = (int(x) for x in re.findall(r"\d+", sizes.get(label, "0 0 0")))
        rows.append({"label": label, "driver": sides["driver"], "zlib": sides["zlib"],
                     "ratio": sides["driver"] / sides["zlib"], "file_bytes": file_bytes,
                     "delivered_bytes": delivered, "frames": frames})
    if not rows:
        raise SystemExit("instructions.py: callgrind dumped no counts")
    with open(os.path.join(options.out, "instructions.json"), "w") as f:
        json.dump(rows, f, indent=2)
    for r in rows:
        print("%s: driver %d, zlib %d instructions: %.4f" % (r["label"], r["driver"], r["zlib"], r["ratio"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

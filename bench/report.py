#!/usr/bin/env python3
"""Turns the benchmark program's JSON into the figures of docs/performance.md.

    report.py RESULTS.json OUTDIR

writes OUTDIR/summary.md (the machine and every table, each driver figure
beside its negative control or yardstick), OUTDIR/results.csv (one row per
benchmark, every counter) and OUTDIR/download_time.csv (the series of the
plot), and prints the summary.
"""
import csv
import json
import os
import platform
import subprocess
import sys


def base_name(run_name):
    # "wire/zip/xml1M/9600/iterations:1/manual_time" -> "wire/zip/xml1M/9600"
    parts = [p for p in run_name.split("/") if ":" not in p and p != "manual_time"]
    return "/".join(parts)


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows, reps = {}, {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = base_name(b["run_name"])
        rows[name] = b
        reps.setdefault(name, []).append(b)
    return data["context"], rows, reps


def machine_lines(context):
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        compiler = "?"
    caches = ", ".join(
        "L%d %s %d KiB%s" % (c["level"], c["type"], c["size"] // 1024,
                             " (shared by %d)" % c["num_sharing"] if c["num_sharing"] > 1 else "")
        for c in context.get("caches", []))
    return [
        "- Date: %s" % context.get("date", "?"),
        "- CPU: %s, %d logical CPUs at %d MHz; %s" % (model, context.get("num_cpus", 0),
                                                       context.get("mhz_per_cpu", 0), caches),
        "- System: %s %s, %s" % (platform.system(), platform.release(), platform.machine()),
        "- Load average at start: %s" % " ".join("%.2f" % x for x in context.get("load_avg", [])),
        "- Compiler: %s; build type RelWithDebInfo (-O2 -g)" % compiler,
        "- Google Benchmark library build type: %s" % context.get("library_build_type", "?"),
    ]


LINK_NAMES = {
    "ideal": "ideal",
    "uart": "on-board UART",
    "usb-1ms": "USB adapter, 1 ms",
    "usb-16ms": "USB adapter, 16 ms",
}


def form_of(key):
    return "/".join(key.split("/")[1:3])


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def main():
    results, outdir = sys.argv[1], sys.argv[2]
    context, rows, reps = load(results)
    os.makedirs(outdir, exist_ok=True)
    out = []

    out.append("## Machine")
    out.extend(machine_lines(context))
    out.append("")

    # ---- download -------------------------------------------------------------------------
    download = {k: v for k, v in rows.items() if k.startswith("download/")}
    plot_rows = []
    if download:
        out.append("## Description download under four links")
        out.append("")
        out.append("| Description | File bytes | Rates (bit/s) | Link | Measured (ms) | Physical limit (ms) | "
                   "Measured / physical | Prescribed sequence, ideal link (ms) | Measured / prescribed | "
                   "ReadBytes / least for the pieces | Extra writes / flushes |")
        out.append("|---|---:|---|---|---:|---:|---:|---:|---:|---|---|")
        ideal_worst = 0.0
        reads_off = 0
        for k, v in download.items():
            parts = k.split("/")
            link = parts[-1]
            rates = "%d" % v["start_bps"] if v["start_bps"] == v["download_bps"] else "%d -> %d" % (
                v["start_bps"], v["download_bps"])
            if link == "ideal":
                ideal_worst = max(ideal_worst, abs(v["ratio_prescribed"] - 1))
            if v["reads"] != v["least_reads"]:
                reads_off += 1
            out.append("| %s | %d | %s | %s | %.1f | %.1f | %.3f | %.1f | %.4f | %d / %d | %d / %d |" % (
                form_of(k), v["file_bytes"], rates, LINK_NAMES.get(link, link), v["virtual_ms"],
                v["physical_ms"], v["ratio_physical"], v["prescribed_ms"], v["ratio_prescribed"], v["reads"],
                v["least_reads"], v["extra_writes"], v["flushes"]))
            plot_rows.append({
                "form": form_of(k), "rates": rates, "link": link, "file_bytes": int(v["file_bytes"]),
                "measured_s": v["virtual_ms"] / 1e3, "physical_s": v["physical_ms"] / 1e3,
                "prescribed_s": v["prescribed_ms"] / 1e3,
            })
        out.append("")
        out.append("On the ideal link the measured time departs from the prescribed sequence by at most %.2g "
                   "(relative); ReadBytes calls differ from the least the pieces need in %d of %d rows." % (
                       ideal_worst, reads_off, len(download)))
        out.append("")

    # ---- pieces ---------------------------------------------------------------------------
    pieces = {k: v for k, v in rows.items() if k.startswith("pieces/")}
    if pieces:
        out.append("## ReadBytes per frame, port delivering in pieces")
        out.append("")
        out.append("| Description | Piece (bytes) | Frames | ReadBytes | Least for the pieces | Ratio | "
                   "ReadBytes per frame |")
        out.append("|---|---:|---:|---:|---:|---:|---:|")
        for k, v in pieces.items():
            out.append("| %s | %d | %d | %d | %d | %.4f | %.2f |" % (
                form_of(k), v["piece_bytes"], v["frames"], v["reads"], v["least_reads"], v["ratio"],
                v["reads_per_frame"]))
        out.append("")

    # ---- cpu ------------------------------------------------------------------------------
    cpu = {k: v for k, v in rows.items() if k.startswith("cpu/")}
    if cpu:
        out.append("## CPU per delivered byte (port answering at once from prepared frames)")
        out.append("")
        out.append("| Description | Yardstick | File bytes | Delivered bytes | Frames per call | Driver (ns/byte) | "
                   "Yardstick (ns/byte) | Ratio, median of %d runs | Spread of the ratio (min - max) | "
                   "Allocations per call, driver / yardstick |" % max(len(r) for r in reps.values()))
        out.append("|---|---|---:|---:|---:|---:|---:|---:|---|---|")
        for k in cpu:
            runs = reps[k]
            ratios = [r["ratio"] for r in runs]
            v = runs[-1]
            yard = "zlib inflate" if form_of(k).startswith("zip") else "memcpy"
            out.append("| %s | %s | %d | %d | %d | %.4f | %.4f | %.3f | %.3f - %.3f | %g / %g |" % (
                form_of(k), yard, v["file_bytes"], v["delivered_bytes"], round(v["frames_per_call"]),
                median([r["driver_ns_per_byte"] for r in runs]), median([r["baseline_ns_per_byte"] for r in runs]),
                median(ratios), min(ratios), max(ratios), v["driver_allocs_per_call"],
                v["baseline_allocs_per_call"]))
        out.append("")

    # ---- contention -----------------------------------------------------------------------
    contention = {k: v for k, v in rows.items() if k.startswith("contention/")}
    if contention:
        out.append("## Contention: 8 ports at once (wall time, blocked time charged to each link)")
        out.append("")
        out.append("| Case | File bytes | Prescribed, one (s) | One alone (s) | 8 at once (s) | Ratio (median) | "
                   "Ratio (min - max) | Log messages per call |")
        out.append("|---|---:|---:|---:|---:|---:|---|---:|")
        for k, v in contention.items():
            out.append("| %s | %d | %.4f | %.4f | %.4f | %.3f | %.3f - %.3f | %g |" % (
                k.split("/")[-1], v["file_bytes"], v["prescribed_s"], v["single_s"], v["concurrent_s"],
                v["ratio"], v["best_ratio"], v["worst_ratio"], v["log_messages_per_call"]))
        out.append("")

    # ---- probe ----------------------------------------------------------------------------
    probe = {k: v for k, v in rows.items() if k.startswith("probe/")}
    if probe:
        out.append("## First probe (ideal link)")
        out.append("")
        out.append("| Camera rate (bit/s) | Rates tried | Measured (ms) | Prescribed sequence (ms) | Ratio | "
                   "Flushes | Command frames |")
        out.append("|---:|---:|---:|---:|---:|---:|---:|")
        for k, v in probe.items():
            out.append("| %d | %d | %.3f | %.3f | %.6f | %d | %d |" % (
                v["camera_bps"], v["rates_tried"], v["probe_ms"], v["prescribed_ms"], v["ratio"],
                v["flushes"], v["writes"]))
        out.append("")

    text = "\n".join(out)
    with open(os.path.join(outdir, "summary.md"), "w") as f:
        f.write(text)
    print(text)

    counters = sorted({c for v in rows.values() for c in v
                       if isinstance(v[c], (int, float)) and c not in ("family_index", "per_family_instance_index",
                                                                       "repetitions", "repetition_index",
                                                                       "threads")})
    with open(os.path.join(outdir, "results.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["name", "time_unit"] + counters)
        for k, v in rows.items():
            w.writerow([k, v.get("time_unit", "")] + [v.get(c, "") for c in counters])

    with open(os.path.join(outdir, "download_time.csv"), "w", newline="") as f:
        fields = ["form", "rates", "link", "file_bytes", "measured_s", "physical_s", "prescribed_s"]
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for r in plot_rows:
            w.writerow(r)


if __name__ == "__main__":
    main()

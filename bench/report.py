#!/usr/bin/env python3
"""Turns the benchmark program's JSON into the figures of docs/performance.md.

    report.py RESULTS.json OUTDIR

writes OUTDIR/summary.md (the machine and every table, with the targets
checked), OUTDIR/results.csv (one row per benchmark, every counter) and
OUTDIR/download_time.csv (the series of the plot), and prints the summary.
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
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        rows[base_name(b["run_name"])] = b
    return data["context"], rows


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


def verdict(ok):
    return "met" if ok else "NOT met"


def main():
    results, outdir = sys.argv[1], sys.argv[2]
    context, rows = load(results)
    os.makedirs(outdir, exist_ok=True)
    out = []

    out.append("## Machine")
    out.extend(machine_lines(context))
    out.append("")

    # ---- wire -----------------------------------------------------------------------------
    wire = {k: v for k, v in rows.items() if k.startswith("wire/")}
    forms = []
    for k in wire:
        form = "/".join(k.split("/")[1:3])
        if form not in forms:
            forms.append(form)
    worst_ratio = 0.0
    plot_rows = []
    for form in forms:
        b0 = next(v for k, v in wire.items() if k.startswith("wire/" + form + "/"))
        out.append("## Wire efficiency: %s (file of %d bytes on the wire)" % (form, b0["file_bytes"]))
        out.append("")
        out.append("| Current rate (bit/s) | Download rate (bit/s) | Measured (ms) | Least the protocol allows (ms) "
                   "| Ratio | Wire bytes | Extra writes / reads / flushes |")
        out.append("|---:|---:|---:|---:|---:|---:|---|")
        for k, v in wire.items():
            if not k.startswith("wire/" + form + "/"):
                continue
            worst_ratio = max(worst_ratio, v["ratio"])
            out.append("| %d | %d | %.3f | %.3f | %.6f | %d | %d / %d / %d |" % (
                v["start_bps"], v["download_bps"], v["virtual_ms"], v["limit_ms"], v["ratio"],
                v["wire_bytes"], v["extra_writes"], v["extra_reads"], v["flushes"]))
            plot_rows.append({
                "form": form,
                "raised": int(v["download_bps"] != v["start_bps"]),
                "start_bps": int(v["start_bps"]),
                "download_bps": int(v["download_bps"]),
                "file_bytes": int(v["file_bytes"]),
                "measured_s": v["virtual_ms"] / 1e3,
                "limit_s": v["limit_ms"] / 1e3,
            })
        out.append("")
    if wire:
        out.append("Target ratio <= 1.001: worst %.6f, %s." % (worst_ratio, verdict(worst_ratio <= 1.001)))
        out.append("")

    raise_rows = {k: v for k, v in rows.items() if k.startswith("raise/")}
    if raise_rows:
        out.append("## Raise from 9600 to 921600 bit/s (whole call)")
        out.append("")
        out.append("| Description | File bytes | Without raise (s) | With raise (s) | Speed-up | "
                   "Speed-up the protocol allows | Target >= 50 |")
        out.append("|---|---:|---:|---:|---:|---:|---|")
        for k, v in raise_rows.items():
            out.append("| %s | %d | %.3f | %.3f | %.2f | %.2f | %s |" % (
                "/".join(k.split("/")[1:3]), v["file_bytes"], v["without_raise_s"], v["with_raise_s"],
                v["speedup"], v["limit_speedup"], verdict(v["speedup"] >= 50)))
        out.append("")

    # ---- cpu ------------------------------------------------------------------------------
    cpu = {k: v for k, v in rows.items() if k.startswith("cpu/")}
    if cpu:
        out.append("## CPU per delivered byte (port answering at once from prepared frames)")
        out.append("")
        out.append("| Description | File bytes | Delivered bytes | Frames per call | Driver (ns/byte) | "
                   "Yardstick (ns/byte) | Ratio | Allocations per call, driver / yardstick | ReadBytes per frame |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---|---:|")
        worst = 0.0
        for k, v in cpu.items():
            form = "/".join(k.split("/")[1:3])
            yard = "zlib inflate" if form.startswith("zip") else "memcpy"
            if form.startswith("zip"):
                worst = max(worst, v["ratio"])
            out.append("| %s (%s) | %d | %d | %d | %.4f | %.4f | %.3f | %g / %g | %.2f |" % (
                form, yard, v["file_bytes"], v["delivered_bytes"], round(v["frames_per_call"]),
                v["driver_ns_per_byte"], v["baseline_ns_per_byte"], v["ratio"], v["driver_allocs_per_call"],
                v["baseline_allocs_per_call"], v["reads_per_frame"]))
        out.append("")
        parts = []
        for kind in ("zip", "plain"):
            sel = [v for k, v in cpu.items() if k.startswith("cpu/" + kind + "/")]
            if sel:
                allocs = sorted({v["driver_allocs_per_call"] for v in sel})
                frames = sorted(round(v["frames_per_call"]) for v in sel)
                parts.append("%s form %s per call at %s frames per call" % (
                    kind, " or ".join("%g" % a for a in allocs), ", ".join(str(f) for f in frames)))
        out.append("Target ratio <= 1.5 against zlib: worst %.3f, %s. Driver heap allocations: %s." % (
            worst, verdict(worst <= 1.5), "; ".join(parts)))
        out.append("")

    # ---- scaling --------------------------------------------------------------------------
    scaling = {k: v for k, v in rows.items() if k.startswith("scaling/")}
    if scaling:
        out.append("## Scaling across ports (wall time, cameras paced in real time)")
        out.append("")
        out.append("| Ports | Current / download rate (bit/s) | File bytes | Wire limit of one (s) | One alone (s) "
                   "| All at once (s) | Ratio (median) | Ratio (worst) | Log messages per call | Target <= 1.2 |")
        out.append("|---:|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for k, v in scaling.items():
            out.append("| %d | %d / %d | %d | %.4f | %.4f | %.4f | %.4f | %.4f | %g | %s |" % (
                v["threads"], v["start_bps"], v["download_bps"], v["file_bytes"], v["wire_limit_s"],
                v["single_s"], v["concurrent_s"], v["ratio"], v["worst_ratio"], v["log_messages_per_call"],
                verdict(v["worst_ratio"] <= 1.2)))
        out.append("")

    # ---- probe ----------------------------------------------------------------------------
    probe = {k: v for k, v in rows.items() if k.startswith("probe/")}
    if probe:
        out.append("## First probe")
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
        fields = ["form", "raised", "start_bps", "download_bps", "file_bytes", "measured_s", "limit_s"]
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for r in plot_rows:
            w.writerow(r)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Turns the benchmark program's JSON into the figures of docs/performance.md.

    report.py RESULTS.json OUTDIR [--doc docs/performance.md] [--instructions INSTRUCTIONS.json]

writes OUTDIR/summary.md (the machine and every table, each driver figure
beside its negative control or yardstick, and the bounds), OUTDIR/results.csv
(one row per benchmark, every counter) and OUTDIR/download_time.csv (the
series of the plot), and prints the summary. With --doc, every block of the
document between <!-- bench:NAME --> and <!-- /bench:NAME --> is replaced by
the table NAME of this run (machine, descriptions, download, latency, pieces,
cpu, instructions, contention, probe, shell, bounds). --instructions adds the
callgrind counts of bench/instructions.py; the figures of bench/bench_shell.py
come from OUTDIR/shell.json when it is there.

Exits 1 when a figure leaves its bound (the bounds table says which); a bound
whose benchmarks did not run is left out.
"""
import argparse
import csv
import json
import os
import platform
import re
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
    "ftdi-fs-1ms": "FTDI full speed, 1 ms",
    "ftdi-fs-16ms": "FTDI full speed, 16 ms",
    "ftdi-hs-16ms": "FTDI high speed, 16 ms",
    "ch34x": "CH34x",
    "fs-64": "PL2303, CP210x, CDC-ACM",
    "old-usb-1ms": "former rule, 1 ms",
    "old-usb-16ms": "former rule, 16 ms",
}

# Bounds of bench/run.sh (see docs/performance.md for what each catches).
CONTENTION_DRIVER_MAX = 1.2
CONTENTION_CONTROL_MIN = 6.0
# The raised downloads' control: the two settles of eight ports in turn (8 s) against one call
# (about 1.3 s).
SETTLE_CONTROL_MIN = 4.0
IDEAL_PRESCRIBED_TOLERANCE = 1e-6
READS_AGAINST_LEAST_MAX = 1.0
PROBE_PRESCRIBED_TOLERANCE = 1e-6
# The driver's instructions against zlib's inflate of the same archive (callgrind). Tied to
# Debian's zlib (1.2.13) and compiler (gcc 12, -O2): re-base it here when either changes.
INSTRUCTIONS_MAX = 1.15
ALLOCATIONS_MAX = {"zip": 2, "plain": 1}  # the download buffer; zlib's inflate state (no window: one Z_FINISH call)


def form_of(key):
    return "/".join(key.split("/")[1:3])


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("outdir")
    parser.add_argument("--doc")
    parser.add_argument("--instructions")
    options = parser.parse_args()
    results, outdir, doc = options.results, options.outdir, options.doc
    context, rows, reps = load(results)
    os.makedirs(outdir, exist_ok=True)
    out = []
    sections = {}
    bounds = []  # (what, figure, bound, passed)

    def section(name):
        sections[name] = len(out)

    section("machine")
    out.append("## Machine")
    out.extend(machine_lines(context))
    out.append("")

    section("descriptions")
    sizes = {}
    for k, v in rows.items():
        if "xml_bytes" in v and k.split("/")[0] in ("download", "cpu"):
            sizes[form_of(k)] = (int(v["xml_bytes"]), int(v["file_bytes"]))
    if sizes:
        out.append("## Descriptions")
        out.append("")
        out.append("| Description | XML (bytes) | File in the camera (bytes) | Stored as |")
        out.append("|---|---:|---:|---|")
        for form in sorted(sizes, key=lambda f: (not f.startswith("zip"), sizes[f][0])):
            xml, file_bytes = sizes[form]
            out.append("| %s | %d | %d | %s |" % (form, xml, file_bytes,
                                                   "zip archive" if form.startswith("zip") else "text"))
        out.append("")

    # ---- download -------------------------------------------------------------------------
    download = {k: v for k, v in rows.items() if k.startswith("download/")}
    plot_rows = []
    section("download")
    if download:
        out.append("## Description download under nine links (virtual clock)")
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
            bounds.append(("ReadBytes / least, %s" % k, v["reads"] / v["least_reads"],
                           "<= %g" % READS_AGAINST_LEAST_MAX, v["reads"] / v["least_reads"] <= READS_AGAINST_LEAST_MAX))
            bounds.append(("flushes, %s" % k, v["flushes"], "= 0", v["flushes"] == 0))
            bounds.append(("extra writes, %s" % k, v["extra_writes"], "= 0", v["extra_writes"] == 0))
            if link == "ideal":
                bounds.append(("measured / prescribed, %s" % k, v["ratio_prescribed"],
                               "1 +- %g" % IDEAL_PRESCRIBED_TOLERANCE,
                               abs(v["ratio_prescribed"] - 1) <= IDEAL_PRESCRIBED_TOLERANCE))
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

    # ---- latency rule, new against old -----------------------------------------------------
    section("latency")
    pairs = [("ftdi-fs-1ms", "old-usb-1ms"), ("ftdi-fs-16ms", "old-usb-16ms")]
    lat = [(k, v) for k, v in download.items() if k.split("/")[-1] in dict(pairs)]
    if lat:
        out.append("## The latency rule: FTDI's packets against the former batch rule (virtual clock)")
        out.append("")
        out.append("| Description | Rates (bit/s) | Timer (ms) | Former rule (ms) | Packets (ms) | Packets / former | "
                   "Per frame, former (ms) | Per frame, packets (ms) |")
        out.append("|---|---|---:|---:|---:|---:|---:|---:|")
        for k, v in lat:
            old_key = "/".join(k.split("/")[:-1] + [dict(pairs)[k.split("/")[-1]]])
            if old_key not in download:
                continue
            o = download[old_key]
            rates = "%d" % v["start_bps"] if v["start_bps"] == v["download_bps"] else "%d -> %d" % (
                v["start_bps"], v["download_bps"])
            frames = v["writes"]
            out.append("| %s | %s | %s | %.1f | %.1f | %.3f | %.2f | %.2f |" % (
                form_of(k), rates, k.split("-")[-1][:-2], o["virtual_ms"], v["virtual_ms"],
                v["virtual_ms"] / o["virtual_ms"], o["virtual_ms"] / frames, v["virtual_ms"] / frames))
        out.append("")
        out.append("Per frame: the call's time over its command frames (the settles included where there is "
                   "a raise).")
        out.append("")

    # ---- pieces ---------------------------------------------------------------------------
    section("pieces")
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
            bounds.append(("ReadBytes / least, %s" % k, v["ratio"], "<= %g" % READS_AGAINST_LEAST_MAX,
                           v["ratio"] <= READS_AGAINST_LEAST_MAX))
        out.append("")

    # ---- cpu ------------------------------------------------------------------------------
    section("cpu")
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
            most = max(r["driver_allocs_per_call"] for r in runs)
            limit = ALLOCATIONS_MAX["zip" if form_of(k).startswith("zip") else "plain"]
            bounds.append(("allocations per call, %s" % k, most, "<= %d" % limit, most <= limit))
        out.append("")

    # ---- instructions (callgrind) ----------------------------------------------------------
    section("instructions")
    if options.instructions:
        with open(options.instructions) as f:
            counted = json.load(f)
        out.append("## Instructions per delivered description against zlib's inflate (callgrind)")
        out.append("")
        out.append("| Description | File bytes | Delivered bytes | Frames per call | Driver (instructions) | "
                   "zlib inflate (instructions) | Driver per delivered byte | Ratio |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        for r in counted:
            out.append("| %s | %d | %d | %d | %d | %d | %.3f | %.4f |" % (
                r["label"], r["file_bytes"], r["delivered_bytes"], r["frames"], r["driver"], r["zlib"],
                r["driver"] / r["delivered_bytes"], r["ratio"]))
            bounds.append(("instructions / zlib's, instructions/%s" % r["label"], r["ratio"],
                           "<= %g" % INSTRUCTIONS_MAX, r["ratio"] <= INSTRUCTIONS_MAX))
        out.append("")

    # ---- contention -----------------------------------------------------------------------
    section("contention")
    contention = {k: v for k, v in rows.items() if k.startswith("contention/")}
    if contention:
        out.append("## Contention: 8 ports at once (wall time, blocked time charged to each link)")
        out.append("")
        out.append("| Case | Rates (bit/s) | File bytes | Prescribed, one (s) | One alone (s) | 8 at once (s) | "
                   "Ratio (median) | Ratio (min - max) | Log messages per call |")
        out.append("|---|---|---:|---:|---:|---:|---:|---|---:|")
        for k, v in contention.items():
            out.append("| %s | %s | %d | %.4f | %.4f | %.4f | %.3f | %.3f - %.3f | %g |" % (
                k.split("/")[-1], k.split("/")[-3].replace("-raised-", " -> "), v["file_bytes"], v["prescribed_s"], v["single_s"], v["concurrent_s"],
                v["ratio"], v["best_ratio"], v["worst_ratio"], v["log_messages_per_call"]))
            case = k.split("/")[-1]
            rates = k.split("/")[-3]
            # Load on the machine only lengthens a round: the driver is held by its best round, the
            # control must stay above its bound in every round.
            if case == "driver":
                bounds.append(("8 at once / one, driver (best round), %s" % rates, v["best_ratio"],
                               "<= %g" % CONTENTION_DRIVER_MAX, v["best_ratio"] <= CONTENTION_DRIVER_MAX))
            elif case == "locking-port":
                bounds.append(("8 at once / one, negative control (every round), %s" % rates, v["best_ratio"],
                               ">= %g" % CONTENTION_CONTROL_MIN, v["best_ratio"] >= CONTENTION_CONTROL_MIN))
            elif case == "settle-locking-port":
                bounds.append(("8 at once / one, control locking across the settles (every round), %s" % rates,
                               v["best_ratio"], ">= %g" % SETTLE_CONTROL_MIN, v["best_ratio"] >= SETTLE_CONTROL_MIN))
        out.append("")

    # ---- probe ----------------------------------------------------------------------------
    section("probe")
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
            bounds.append(("measured / prescribed detection, %s" % k, v["ratio"],
                           "1 +- %g" % PROBE_PRESCRIBED_TOLERANCE,
                           abs(v["ratio"] - 1) <= PROBE_PRESCRIBED_TOLERANCE))
        out.append("")

    # ---- shell (bench/bench_shell.py) ------------------------------------------------------
    section("shell")
    shell_path = os.path.join(outdir, "shell.json")
    if os.path.exists(shell_path):
        with open(shell_path) as f:
            shell = json.load(f)
        out.append("## One more command in a shell")
        out.append("")
        out.append("| Rate (bit/s) | Commands | One (s, median) | All (s, median) | One more (ms) | Its wire (ms) | "
                   "Ratio to 1 ms + wire |")
        out.append("|---:|---:|---:|---:|---:|---:|---:|")
        out.append("| %d | %d | %.4f | %.4f | %.3f | %.3f | %.3f |" % (
            shell["rate"], shell["commands"], median(shell["one_s"]), median(shell["many_s"]),
            shell["extra_command_s"] * 1000, shell["wire_s_per_command"] * 1000, shell["ratio"]))
        out.append("")
        bounds.append(("shell get / (1 ms + wire), %d bit/s" % shell["rate"], shell["ratio"],
                       "<= %g" % shell["bound"], shell["ratio"] <= shell["bound"]))

    section("bounds")
    failed = [b for b in bounds if not b[3]]
    out.append("## Bounds")
    out.append("")
    out.append("%d figures against their bounds, %d outside." % (len(bounds), len(failed)))
    out.append("")
    out.append("| Bound | Figures | Worst figure | Outside |")
    out.append("|---|---:|---|---:|")
    groups = {}
    for what, figure, bound, passed in bounds:
        name = "%s %s" % (what.rsplit(", ", 1)[0], bound)
        groups.setdefault(name, []).append((what, figure, passed))
    for name, items in groups.items():
        worst = max(items, key=lambda i: (not i[2], abs(i[1] - 1) if "prescribed" in name else
                                          (-i[1] if ">=" in name else i[1])))
        out.append("| %s | %d | %.6g (%s) | %d |" % (name, len(items), worst[1], worst[0].rsplit(", ", 1)[-1],
                                                   sum(1 for i in items if not i[2])))
    out.append("")
    for what, figure, bound, passed in failed:
        out.append("- OUTSIDE: %s = %.6g, bound %s" % (what, figure, bound))
    if failed:
        out.append("")

    text = "\n".join(out)
    with open(os.path.join(outdir, "summary.md"), "w") as f:
        f.write(text)
    print(text)

    if doc:
        names = list(sections)
        starts = [sections[n] for n in names] + [len(out)]
        blocks = {n: "\n".join(out[starts[i]:starts[i + 1]]).strip() for i, n in enumerate(names)}
        with open(doc) as f:
            body = f.read()

        def splice(match):
            name = match.group(1)
            block = blocks.get(name, "")
            # The report's headings become the document's level-4 headings.
            block = re.sub(r"^## ", "#### ", block, flags=re.M)
            return "<!-- bench:%s -->\n%s\n<!-- /bench:%s -->" % (name, block, name) if block else match.group(0)

        body = re.sub(r"<!-- bench:(\w+) -->.*?<!-- /bench:\1 -->", splice, body, flags=re.S)
        with open(doc, "w") as f:
            f.write(body)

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
    for what, figure, bound, passed in failed:
        print("report.py: outside its bound: %s = %.6g (bound %s)" % (what, figure, bound), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

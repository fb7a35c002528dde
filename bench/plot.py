#!/usr/bin/env python3
"""Plots download time against link rate, measured beside the wire limit.

    plot.py download_time.csv OUT.png

The CSV is the one bench/report.py writes: one row per first
clpGetXMLDescription call, at the camera's current rate with or without the
raise to 921600 bit/s, with the measured (virtual) time and the least time
the protocol allows.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source) as f:
        rows = list(csv.DictReader(f))
    forms = []
    for r in rows:
        if r["form"] not in forms:
            forms.append(r["form"])

    fig, ax = plt.subplots(figsize=(9, 7), dpi=110)
    colours = ["tab:blue", "tab:orange", "tab:green", "tab:red"]
    for i, form in enumerate(forms):
        colour = colours[i % len(colours)]
        size = int(next(r["file_bytes"] for r in rows if r["form"] == form))
        kind, _, xml = form.partition("/")
        name = "%s XML %s (%d B on the wire)" % (
            xml.replace("xml", "").replace("M", " MiB").replace("K", " KiB"),
            "zipped" if kind == "zip" else "as text", size)
        for raised, style, marker, what in ((0, "-", "o", "no raise"), (1, "--", "s", "raised to 921600")):
            series = sorted((int(r["start_bps"]), float(r["measured_s"]), float(r["limit_s"]))
                            for r in rows if r["form"] == form and int(r["raised"]) == raised)
            if not series:
                continue
            x = [s[0] for s in series]
            ax.plot(x, [s[2] for s in series], style, color=colour, linewidth=1.2, alpha=0.6,
                    label="%s, %s: wire limit" % (name, what))
            ax.plot(x, [s[1] for s in series], marker, color=colour, markersize=5, fillstyle="none",
                    label="%s, %s: measured" % (name, what))
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    rates = sorted({int(r["start_bps"]) for r in rows})
    ax.set_xticks(rates)
    ax.set_xticklabels([str(r) for r in rates], rotation=30)
    ax.set_xlabel("camera's link rate at the start of the call (bit/s)")
    ax.set_ylabel("whole clpGetXMLDescription call (s, virtual clock)")
    ax.set_title("First description download from the simulated camera: measured and wire limit")
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(fontsize=7.5, loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=2, frameon=False)
    fig.tight_layout()
    fig.savefig(target, bbox_inches="tight")


if __name__ == "__main__":
    main()

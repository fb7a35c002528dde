#!/usr/bin/env python3
"""Plots the description download under each link beside its physical limit.

    plot.py download_time.csv OUT.png

The CSV is the one bench/report.py writes: one row per first
clpGetXMLDescription call (description, rates, link) with the measured
(virtual) time, the physical limit of the link (the file's bytes at 8N1 at the
download rate) and the prescribed frame sequence on the ideal link.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402

LINKS = [("ideal", "ideal link", "tab:blue"),
         ("uart", "on-board UART (turnaround 0.2 ms)", "tab:green"),
         ("ftdi-fs-1ms", "FTDI full speed, 62-byte packets, timer 1 ms", "tab:orange"),
         ("ftdi-fs-16ms", "FTDI full speed, 62-byte packets, timer 16 ms", "tab:red"),
         ("ftdi-hs-16ms", "FTDI high speed, 510-byte packets, timer 16 ms", "tab:purple"),
         ("ch34x", "CH34x, 32-byte packets, 1 ms", "tab:brown"),
         ("fs-64", "PL2303, CP210x, CDC-ACM: 64-byte packets, 1 ms", "tab:pink"),
         ("old-usb-1ms", "former batch rule, 1 ms", "tab:gray"),
         ("old-usb-16ms", "former batch rule, 16 ms", "tab:olive")]


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source) as f:
        rows = list(csv.DictReader(f))
    groups = []
    for r in rows:
        key = (r["form"], r["rates"])
        if key not in groups:
            groups.append(key)

    fig, ax = plt.subplots(figsize=(11, 6.5), dpi=110)
    width = 0.8 / len(LINKS)
    for g, (form, rates) in enumerate(groups):
        sel = {r["link"]: r for r in rows if r["form"] == form and r["rates"] == rates}
        for i, (link, _, colour) in enumerate(LINKS):
            if link in sel:
                ax.bar(g + (i - (len(LINKS) - 1) / 2) * width, float(sel[link]["measured_s"]), width, color=colour)
        any_row = next(iter(sel.values()))
        ax.hlines(float(any_row["physical_s"]), g - 0.4, g + 0.4, colors="black", linewidth=1.6)
        ax.hlines(float(any_row["prescribed_s"]), g - 0.4, g + 0.4, colors="grey", linewidth=1.2,
                  linestyles="dashed")
    handles = [Patch(color=colour, label="measured: " + label) for _, label, colour in LINKS]
    handles.append(Line2D([], [], color="black", linewidth=1.6, label="physical limit: the file's bytes at 8N1"))
    handles.append(Line2D([], [], color="grey", linewidth=1.2, linestyle="dashed",
                          label="prescribed sequence on the ideal link"))
    labels = []
    for form, rates in groups:
        size = int(next(r["file_bytes"] for r in rows if r["form"] == form))
        kind = "archive" if form.startswith("zip") else "plain"
        labels.append("%s %s B\n%s" % (kind, "{:,}".format(size).replace(",", " "), rates.replace(" -> ", "->")))
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels(labels, fontsize=7.5)
    ax.set_yscale("log")
    ax.set_ylabel("whole first clpGetXMLDescription call (s, virtual clock)")
    ax.set_title("Description download from the simulated camera under nine links")
    ax.grid(True, axis="y", which="both", linewidth=0.3)
    ax.legend(handles=handles, fontsize=7.5, loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=2,
              frameon=False)
    fig.tight_layout()
    fig.savefig(target, bbox_inches="tight")


if __name__ == "__main__":
    main()

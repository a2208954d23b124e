#!/usr/bin/python3
"""Draws a VELM metadata file as one PNG: the direction of every parameter band over time
(azimuth and elevation, each point coloured by its direct-to-total ratio), and the
diffuse-to-total ratio and the surround coherence of every band over time.

    plot_meta.py input.meta output.png [--velm-meta PATH] [--width PX] [--height PX]

The metadata is decoded by velm_meta (taken from --velm-meta, else $VELM_META, else the PATH,
else build/release beside this script); a CSV that velm_meta wrote can be given instead (a name
ending in .csv, or - for standard input). Needs Debian's python3-matplotlib and python3-numpy.
"""
import argparse
import os
import shutil
import subprocess
import sys

import numpy as np
import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402

# Beyond this many subframes (a minute is 12000) the time axis is thinned: a screen shows no more.
MAX_COLUMNS = 2400
DPI = 100


def find_velm_meta(given):
    if given:
        return given
    if os.environ.get("VELM_META"):
        return os.environ["VELM_META"]
    on_path = shutil.which("velm_meta")
    if on_path:
        return on_path
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "build", "release", "velm_meta")


def read_rows(source, velm_meta):
    """The CSV columns as a dict of arrays."""
    if source == "-":
        text = sys.stdin
        header = text.readline()
        values = np.loadtxt(text, delimiter=",", ndmin=2)
    elif source.endswith(".csv"):
        with open(source) as text:
            header = text.readline()
            values = np.loadtxt(text, delimiter=",", ndmin=2)
    else:
        run = subprocess.run([velm_meta, source], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True)
        if run.returncode != 0:
            sys.exit("velm_meta: " + (run.stderr.strip() or "failed on " + source))
        lines = run.stdout.splitlines()
        header = lines[0]
        values = np.loadtxt(lines[1:], delimiter=",", ndmin=2)
    names = header.strip().split(",")
    if values.size == 0:
        sys.exit(source + " holds no frames")
    return {name: values[:, i] for i, name in enumerate(names)}


def band_grid(rows, field, columns, stride):
    """[band][column] means of a per-band field over each run of stride subframes."""
    first = rows["direction"] == 0
    column = (rows["frame"][first] * 4 + rows["subframe"][first]).astype(int) // stride
    band = rows["band"][first].astype(int)
    total = np.zeros((24, columns))
    count = np.zeros((24, columns))
    np.add.at(total, (band, column), rows[field][first])
    np.add.at(count, (band, column), 1)
    return total / np.maximum(count, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--velm-meta", default=None)
    parser.add_argument("--width", type=int, default=1600, help="pixels")
    parser.add_argument("--height", type=int, default=1200, help="pixels")
    args = parser.parse_args()

    rows = read_rows(args.input, find_velm_meta(args.velm_meta))
    subframes = int((rows["frame"] * 4 + rows["subframe"]).max()) + 1
    seconds = subframes * 0.005
    stride = max(1, -(-subframes // MAX_COLUMNS))
    columns = -(-subframes // stride)
    two_directions = bool((rows["direction"] == 1).any())

    fig, axes = plt.subplots(4, 1, sharex=True, figsize=(args.width / DPI, args.height / DPI),
                             dpi=DPI, constrained_layout=True)
    name = "standard input" if args.input == "-" else os.path.basename(args.input)
    title = "%s: %.2f s, %s" % (name, seconds,
                                "two directions" if two_directions else "one direction")
    if stride > 1:
        title += " (every %d. subframe shown)" % stride
    fig.suptitle(title)

    # Directions: one point per band and subframe, the strongest drawn last so they stay visible.
    subframe = (rows["frame"] * 4 + rows["subframe"]).astype(int)
    keep = subframe % stride == 0
    order = np.argsort(rows["direct_to_total"][keep], kind="stable")
    time = rows["time_s"][keep][order] + 0.0025  # the middle of the subframe, as in the images
    ratio = rows["direct_to_total"][keep][order]
    marker = np.where(rows["direction"][keep][order] == 1, 1, 0)
    for field, axis, limits in (("azimuth_deg", axes[0], (-180, 180)),
                                ("elevation_deg", axes[1], (-90, 90))):
        value = rows[field][keep][order]
        for d, shape in ((0, "o"), (1, "^")):
            chosen = marker == d
            if chosen.any():
                points = axis.scatter(time[chosen], value[chosen], c=ratio[chosen], s=6,
                                      marker=shape, cmap="viridis", vmin=0, vmax=1,
                                      linewidths=0, label="direction %d" % (d + 1))
        axis.set_ylim(*limits)
        axis.set_yticks(np.linspace(limits[0], limits[1], 5))
        axis.set_ylabel(field.replace("_deg", " (degrees)"))
        axis.grid(True, alpha=0.3)
        fig.colorbar(points, ax=axis, label="direct-to-total")
        if two_directions:
            axis.legend(loc="upper right", markerscale=2)

    # Per-band fields as images: band upwards, time to the right.
    centres = [int(c) for c in np.unique(np.stack([rows["band"], rows["band_centre_hz"]], 1),
                                         axis=0)[:, 1]]
    for field, axis, label in (("diffuse_to_total", axes[2], "diffuse-to-total"),
                               ("surround_coherence", axes[3], "surround coherence")):
        image = axis.imshow(band_grid(rows, field, columns, stride), origin="lower",
                            aspect="auto", interpolation="nearest", cmap="magma", vmin=0, vmax=1,
                            extent=(0, columns * stride * 0.005, -0.5, 23.5))
        ticks = [b for b in range(0, 24, 4)] + [23]
        axis.set_yticks(ticks)
        axis.set_yticklabels(["%.1f" % (centres[b] / 1000) if b < len(centres) else ""
                              for b in ticks])
        axis.set_ylabel("band centre (kHz)")
        fig.colorbar(image, ax=axis, label=label)
        axis.set_title(label, fontsize="medium", loc="left")
    axes[0].set_title("azimuth per band", fontsize="medium", loc="left")
    axes[1].set_title("elevation per band", fontsize="medium", loc="left")
    axes[3].set_xlabel("time (s)")
    axes[3].set_xlim(0, seconds)
    fig.savefig(args.output, dpi=DPI, pil_kwargs={"compress_level": 3})


if __name__ == "__main__":
    main()

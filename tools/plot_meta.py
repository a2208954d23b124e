#!/usr/bin/python3
"""Draws a VELM metadata file as one PNG: where the sound comes from (a map of azimuth and
elevation weighted by direct energy, with the strongest directions named), and over time the
direction of every parameter band (each point coloured by its direct-to-total ratio, the strong
ones drawn last), the diffuse-to-total ratio and the surround coherence of every band.

    plot_meta.py input.meta output.png [--transport PCM] [--start S] [--end S]
                 [--velm-meta PATH] [--width PX] [--height PX]

The metadata is decoded by velm_meta (taken from --velm-meta, else $VELM_META, else the PATH, else
beside this script, else build/release beside its folder); a CSV that velm_meta wrote can be given
instead (a name ending in .csv, or - for standard input). --transport gives the transport PCM the
analyzer wrote with it: the map is then weighted by the energy of each band (else by the ratio
alone), and subframes quieter than -80 dBFS (dither, a noise floor) count as silence. Digital
silence (all zeros in, the analyzer's values for no signal out) is recognised without it. Silent
subframes are greyed and left out of the map. --start and --end (seconds) choose the part of
the file the map shows. Needs Debian's python3-matplotlib and python3-numpy.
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

# Beyond this many subframes (a minute is 12000) the time panels are thinned: a screen shows no
# more.
MAX_COLUMNS = 2400
DPI = 100
SUBFRAME_S = 0.005
SUBFRAME_SAMPLES = 240
BANDS = 24
SILENCE_DBFS = -80.0
# The lowest band spans 0 to 400 Hz; a log axis cannot reach 0, so it is drawn from here.
LOWEST_DRAWN_HZ = 100.0
MAP_STEP = 5  # degrees per map cell
SILENT_GREY = "0.85"


def find_velm_meta(given):
    if given:
        return given
    if os.environ.get("VELM_META"):
        return os.environ["VELM_META"]
    on_path = shutil.which("velm_meta")
    if on_path:
        return on_path
    # Installed, the script lies in bin/ beside velm_meta; in the source tree, in tools/.
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.join(here, "velm_meta")
    if os.access(beside, os.X_OK):
        return beside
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


def dense(rows, subframes):
    """The rows as [direction][subframe][band] and [subframe][band] arrays; a direction a frame
    does not have has ratio 0."""
    s = (rows["frame"] * 4 + rows["subframe"]).astype(int)
    b = rows["band"].astype(int)
    d = rows["direction"].astype(int)
    out = {}
    for field in ("azimuth_deg", "elevation_deg", "direct_to_total"):
        grid = np.zeros((2, subframes, BANDS))
        grid[d, s, b] = rows[field]
        out[field] = grid
    for field in ("diffuse_to_total", "surround_coherence"):
        grid = np.zeros((subframes, BANDS))
        first = d == 0
        grid[s[first], b[first]] = rows[field][first]
        out[field] = grid
    return out


def band_edges_hz(rows):
    """Band edges from the centres velm_meta gives (each centre is the middle of its band, the
    first band starts at 0 Hz)."""
    first = rows["direction"] == 0
    centres = np.zeros(BANDS)
    centres[rows["band"][first].astype(int)] = rows["band_centre_hz"][first]
    edges = [0.0]
    for c in centres:
        edges.append(2.0 * c - edges[-1])
    return np.array(edges)


def transport_energy(path, subframes, edges):
    """[subframe][band] energy of the transport (full scale 1.0, channels summed) and the mean
    square of each subframe."""
    words = np.fromfile(path, dtype="<i2")
    samples = subframes * SUBFRAME_SAMPLES
    channels = int(round(words.size / samples)) if samples > 0 else 0
    if channels not in (1, 2) or words.size < samples * channels:
        sys.exit("%s does not hold the %d subframes of the metadata as 1 or 2 channels of 16-bit "
                 "PCM" % (path, subframes))
    x = words[:samples * channels].astype(np.float64).reshape(subframes, SUBFRAME_SAMPLES,
                                                               channels) / 32768.0
    power = (np.abs(np.fft.rfft(x, axis=1)) ** 2).sum(axis=2)  # [subframe][bin of 200 Hz]
    bin_hz = 48000.0 / SUBFRAME_SAMPLES
    bins = np.round(edges / bin_hz).astype(int)
    bins[-1] = power.shape[1]
    energy = np.stack([power[:, bins[b]:bins[b + 1]].sum(axis=1) for b in range(BANDS)], axis=1)
    mean_square = (x ** 2).mean(axis=(1, 2))
    return energy, mean_square


def strongest(weights, count=3, apart=20.0):
    """Up to count cells of the map, strongest first, each at least apart degrees from those
    before: (azimuth, elevation, share of the whole)."""
    total = weights.sum()
    if total <= 0:
        return []
    found = []
    order = np.argsort(weights, axis=None)[::-1]
    for index in order:
        e, a = np.unravel_index(index, weights.shape)
        if weights[e, a] <= 0 or len(found) == count:
            break
        az = 180.0 - (a + 0.5) * MAP_STEP
        el = -90.0 + (e + 0.5) * MAP_STEP
        if all(angle(az, el, f[0], f[1]) >= apart for f in found):
            near = 0.0
            for e2 in range(weights.shape[0]):
                for a2 in range(weights.shape[1]):
                    if weights[e2, a2] > 0 and angle(az, el, 180.0 - (a2 + 0.5) * MAP_STEP,
                                                     -90.0 + (e2 + 0.5) * MAP_STEP) < apart / 2:
                        near += weights[e2, a2]
            found.append((az, el, near / total))
    return found


def angle(az1, el1, az2, el2):
    r = np.pi / 180.0
    c = (np.sin(el1 * r) * np.sin(el2 * r) +
         np.cos(el1 * r) * np.cos(el2 * r) * np.cos((az1 - az2) * r))
    return np.degrees(np.arccos(np.clip(c, -1.0, 1.0)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--transport", default=None, help="the transport PCM of the metadata")
    parser.add_argument("--start", type=float, default=None, help="seconds: the map from here")
    parser.add_argument("--end", type=float, default=None, help="seconds: the map up to here")
    parser.add_argument("--velm-meta", default=None)
    parser.add_argument("--width", type=int, default=1600, help="pixels")
    parser.add_argument("--height", type=int, default=1200, help="pixels")
    args = parser.parse_args()

    rows = read_rows(args.input, find_velm_meta(args.velm_meta))
    subframes = int((rows["frame"] * 4 + rows["subframe"]).max()) + 1
    seconds = subframes * SUBFRAME_S
    stride = max(1, -(-subframes // MAX_COLUMNS))
    columns = -(-subframes // stride)
    two_directions = bool((rows["direction"] == 1).any())
    grid = dense(rows, subframes)
    edges = band_edges_hz(rows)

    # Silence: what the analyzer writes for a subframe of zeros (every band direct-to-total 0,
    # diffuse-to-total and surround coherence 1, direction (0, 0)), and with the transport, any
    # subframe below the threshold.
    silent = np.all((grid["direct_to_total"][0] == 0) & (grid["azimuth_deg"][0] == 0) &
                    (grid["elevation_deg"][0] == 0) & (grid["diffuse_to_total"] == 1) &
                    (grid["surround_coherence"] == 1), axis=1)
    if args.transport:
        energy, mean_square = transport_energy(args.transport, subframes, edges)
        silent |= mean_square < 10.0 ** (SILENCE_DBFS / 10.0)
        weighting = "direct energy"
    else:
        energy = np.ones((subframes, BANDS))
        weighting = "direct-to-total ratio (no --transport: no band energies)"

    start = 0.0 if args.start is None else max(0.0, args.start)
    end = seconds if args.end is None else min(seconds, args.end)
    if end <= start:
        sys.exit("--start must come before --end, inside the file's %.2f s" % seconds)
    time = np.arange(subframes) * SUBFRAME_S
    inside = (time + SUBFRAME_S > start) & (time < end) & ~silent

    fig = plt.figure(figsize=(args.width / DPI, args.height / DPI), dpi=DPI,
                     constrained_layout=True)
    layout = fig.add_gridspec(4, 2, width_ratios=[1.5, 1.0])
    axes = [fig.add_subplot(layout[0, 0])]
    for row in range(1, 4):
        axes.append(fig.add_subplot(layout[row, 0], sharex=axes[0]))
    name = "standard input" if args.input == "-" else os.path.basename(args.input)
    title = "%s: %.2f s, %s, %.0f %% of it silent" % (
        name, seconds, "two directions" if two_directions else "one direction",
        100.0 * silent.mean())
    if stride > 1:
        title += " (time panels: every %d. subframe)" % stride
    fig.suptitle(title)

    # Directions: every band, subframe and direction as one point of one scatter, sorted by the
    # direct-to-total ratio so that strong points are drawn over weak ones whichever direction
    # they belong to; silent subframes greyed.
    shown = (np.arange(subframes) % stride == 0) & ~silent
    directions = 2 if two_directions else 1
    keep = np.zeros((2, subframes, BANDS), dtype=bool)
    keep[:directions] = shown[None, :, None]
    ratio = grid["direct_to_total"][keep]
    order = np.argsort(ratio, kind="stable")
    point_time = np.broadcast_to(time[None, :, None], keep.shape)[keep][order] + SUBFRAME_S / 2
    for field, axis, limits, label in (("azimuth_deg", axes[0], (-180, 180), "azimuth"),
                                       ("elevation_deg", axes[1], (-90, 90), "elevation")):
        axis.fill_between(time, limits[0], limits[1], where=silent, step="post",
                          color=SILENT_GREY, linewidth=0)
        points = axis.scatter(point_time, grid[field][keep][order], c=ratio[order], s=6,
                              cmap="viridis", vmin=0, vmax=1, linewidths=0)
        axis.set_ylim(*limits)
        axis.set_yticks(np.linspace(limits[0], limits[1], 5))
        axis.set_ylabel(label + " (degrees)")
        axis.grid(True, alpha=0.3)
        fig.colorbar(points, ax=axis, label="direct-to-total")
    axes[0].set_title("direction per band%s, strongest on top; + azimuth = left"
                      % (" (both directions)" if two_directions else ""),
                      fontsize="medium", loc="left")
    axes[1].set_title("elevation per band, + = up", fontsize="medium", loc="left")

    # Per-band fields: frequency upwards on a log axis at the bands' true edges, time to the right.
    column_edges = np.arange(columns + 1) * stride * SUBFRAME_S
    drawn_edges = edges.copy()
    drawn_edges[0] = LOWEST_DRAWN_HZ
    cmap = plt.get_cmap("magma").copy()
    cmap.set_bad(SILENT_GREY)
    for field, axis, label in (("diffuse_to_total", axes[2], "diffuse-to-total"),
                               ("surround_coherence", axes[3], "surround coherence")):
        values = np.ma.masked_array(grid[field], mask=np.repeat(silent[:, None], BANDS, axis=1))
        values = values[::stride]
        image = axis.pcolormesh(column_edges, drawn_edges, values.T, cmap=cmap, vmin=0, vmax=1,
                                shading="flat")
        axis.set_yscale("log")
        axis.set_ylim(LOWEST_DRAWN_HZ, edges[-1])
        ticks = [f for f in (200, 500, 1000, 2000, 5000, 10000, 20000) if f < edges[-1]]
        axis.set_yticks(ticks)
        axis.set_yticklabels(["%g" % (f / 1000.0) for f in ticks])
        axis.minorticks_off()
        axis.set_ylabel("frequency (kHz)")
        fig.colorbar(image, ax=axis, label=label)
        axis.set_title(label + " per band (lowest band 0-0.4 kHz drawn from 0.1 kHz)",
                       fontsize="medium", loc="left")
    axes[3].set_xlabel("time (s)")
    axes[3].set_xlim(0, seconds)
    if args.start is not None or args.end is not None:
        for axis in axes:
            axis.axvspan(start, end, facecolor="none", edgecolor="red", linewidth=1.0)

    # The map: azimuth from +180 (left edge, behind) through +90 (left) and 0 (front) to -180,
    # as a listener facing the page sees it; elevation up.
    weight = (grid["direct_to_total"] * energy[None, :, :])[:directions][:, inside, :]
    az = grid["azimuth_deg"][:directions][:, inside, :].ravel()
    el = grid["elevation_deg"][:directions][:, inside, :].ravel()
    cells = int(360 / MAP_STEP), int(180 / MAP_STEP)
    column = np.clip(((180.0 - az) / MAP_STEP).astype(int), 0, cells[0] - 1)
    row = np.clip(((el + 90.0) / MAP_STEP).astype(int), 0, cells[1] - 1)
    histogram = np.zeros((cells[1], cells[0]))
    np.add.at(histogram, (row, column), weight.ravel())
    total = histogram.sum()
    share = histogram / total if total > 0 else histogram
    map_axis = fig.add_subplot(layout[0:2, 1])
    # A square-root scale, so that a source a tenth as strong as the loudest still shows.
    shown_map = map_axis.imshow(share, origin="lower", extent=(180, -180, -90, 90),
                                aspect="equal", interpolation="nearest", cmap="inferno",
                                norm=matplotlib.colors.PowerNorm(
                                    0.5, vmin=0, vmax=max(share.max(), 1e-12)))
    map_axis.set_xticks([180, 135, 90, 45, 0, -45, -90, -135, -180])
    map_axis.set_yticks([-90, -45, 0, 45, 90])
    map_axis.set_xlabel("azimuth (degrees): +90 = left, 0 = front, -90 = right")
    map_axis.set_ylabel("elevation (degrees, + = up)")
    map_axis.grid(True, alpha=0.25)
    map_axis.set_title("where the sound comes from, %.2f-%.2f s\nshare of %s, %d-degree cells"
                       % (start, end, weighting, MAP_STEP), fontsize="medium", loc="left")
    fig.colorbar(shown_map, ax=map_axis, label="share (square-root scale)",
                 orientation="horizontal", shrink=0.8)

    text_axis = fig.add_subplot(layout[2:4, 1])
    text_axis.axis("off")
    lines = ["Strongest directions (share within 10 degrees):"]
    for az0, el0, part in strongest(histogram):
        lines.append("  azimuth %+6.1f, elevation %+5.1f: %4.1f %%" % (az0, el0, 100.0 * part))
    if len(lines) == 1:
        lines.append("  none: no direct sound in the window")
    lines += ["", "Azimuth counter-clockwise seen from above (+90 = left),",
              "elevation up; silent subframes greyed and left out of the map."]
    text_axis.text(0.0, 1.0, "\n".join(lines), va="top", family="monospace")
    fig.savefig(args.output, dpi=DPI, pil_kwargs={"compress_level": 3})


if __name__ == "__main__":
    main()

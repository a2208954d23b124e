#!/usr/bin/python3
"""Direction accuracy of the Eigenmike chain over the sphere, per parameter band.

Plane waves of white noise from many directions (24 azimuths on the rings at 0, 20 and 45 degrees
elevation, and rings below, high up and the zenith) are simulated on the em32 with velm_scene,
analysed with velmAnalyzer (-1dir and -2dir) and, with -mono transport, rendered to 5.1; the same
scenes as ideal FOA give the reference chain.

Printed:
- the analyzer's direction error per parameter band: the median and the worst over all directions
  of the per-subframe error, the worst error of the band's mean direction (the ratio-weighted
  mean over the run; for two directions the ratio-weighted sum of both), and how many directions
  land on the wrong side (front/back) in that band;
- the whole chain's energy-vector error in 5.1, broadband and in the worst third octave from
  250 Hz to 8 kHz, against the FOA -mono chain at the same direction, and the number of
  directions whose energy vector lands on the wrong side in any third octave up to 16 kHz;
- per third octave, the largest excess over the FOA chain and how many directions exceed it by
  more than 5 degrees.

usage: eigen_direction_sweep.py buildDir [-quick]
  buildDir holds the programs and data/ (the release tree); -quick uses the horizon ring only.
"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

SETTLE_FRAMES = 10  # smoothing and filter-bank start-up
SECONDS = "2"
BAND_EDGES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 25, 30,
              40, 60]
LAYOUT_51 = [(30, 0), (-30, 0), (0, 0), None, (110, 0), (-110, 0)]  # None: the silent LFE
FRONT_BACK_MARGIN = np.sin(np.radians(15.0))  # sources this close to the side have no side


def unit(az, el):
    a, e = np.radians(az), np.radians(el)
    return np.stack([np.cos(a) * np.cos(e), np.sin(a) * np.cos(e), np.sin(e)], axis=-1)


def angle(v, u):
    v = np.asarray(v, dtype=float)
    c = np.cross(v, u)
    return np.degrees(np.arctan2(np.linalg.norm(c, axis=-1), np.sum(v * u, axis=-1)))


def wrong_side(v, u):
    """Front/back confusion of v against the true direction u."""
    return abs(u[0]) > FRONT_BACK_MARGIN and v[0] * u[0] < 0


def directions(quick):
    dirs = [(az, el) for el in (0, 20, 45) for az in range(-180, 180, 15)]
    if quick:
        return [d for d in dirs if d[1] == 0]
    dirs += [(az, -30) for az in range(-180, 180, 45)]
    dirs += [(az, 70) for az in range(-180, 180, 45)]
    dirs.append((0, 90))
    return dirs


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def band_vectors(build, cwd, meta):
    """Per settled subframe and band: the ratio-weighted sum of the written directions."""
    # "./": the file names begin with a dash, which velm_meta would take for an option.
    csv = subprocess.run([os.path.join(build, "velm_meta"), "./" + meta], cwd=cwd, check=True,
                         capture_output=True, text=True).stdout
    rows = np.array([line.split(",") for line in csv.splitlines()[1:]], dtype=float)
    frame, sub, band, d = (rows[:, i].astype(int) for i in (0, 1, 3, 5))
    vec = unit(rows[:, 6], rows[:, 7])
    ratio = rows[:, 8]
    frames = frame.max() + 1
    out = np.zeros((frames, 4, 24, 3))
    # A direction with ratio 0 still counts a little, so that a lone direction is never lost.
    np.add.at(out, (frame, sub, band), vec * (ratio + 1e-6)[:, None])
    return out[SETTLE_FRAMES:].reshape(-1, 24, 3)


def speaker_energies(path):
    pcm = np.fromfile(path, dtype="<i2").reshape(-1, 6).astype(float) / 32767.0
    pcm = pcm[SETTLE_FRAMES * 960:]
    power = np.abs(np.fft.rfft(pcm, axis=0)) ** 2
    freq = np.fft.rfftfreq(pcm.shape[0], 1.0 / 48000.0)
    return freq, power


def energy_vector(spec_rows):
    v = np.zeros(3)
    for ch, pos in enumerate(LAYOUT_51):
        if pos is not None:
            v += spec_rows[ch] * unit(*pos)
    return v


THIRD_OCTAVES = [1000.0 * 2.0 ** (n / 3.0) for n in range(-6, 13)]  # 250 Hz .. 16 kHz


def chain_errors(path, u):
    """Broadband error, worst third-octave error up to 8 kHz, wrong side anywhere, and the error
    of every third octave."""
    freq, power = speaker_energies(path)
    broadband = angle(energy_vector(power.sum(axis=0)), u)
    worst, side, each = 0.0, False, []
    for fc in THIRD_OCTAVES:
        sel = (freq >= fc * 2 ** (-1 / 6)) & (freq < fc * 2 ** (1 / 6))
        v = energy_vector(power[sel].sum(axis=0))
        each.append(angle(v, u))
        if fc <= 8000.0:
            worst = max(worst, each[-1])
        side = side or wrong_side(v, u)
    return broadband, worst, side, each


def one_direction(build, index, az, el):
    u = unit(az, el)
    res = {}
    with tempfile.TemporaryDirectory() as cwd:
        for f in ("eigen_to_foa_cldfb_domain_filters.bin", "eigen_to_hoa2_cldfb_domain_filters.bin",
                  "sector_filters.bin", "vbap_51_table.bin", "vbap_714_table.bin",
                  "vbap_bin_table.bin", "hrir.bin", "deco.bin"):
            os.symlink(os.path.join(build, "data", f), os.path.join(cwd, f))
        exe = lambda name: os.path.join(build, name)
        src = ["-seed", str(index + 1), "-source", str(az), str(el), "-20", "noise"]
        run([exe("velm_scene"), "-eigen", SECONDS, "em.pcm"] + src, cwd)
        run([exe("velm_scene"), "-foa", SECONDS, "foa.pcm"] + src, cwd)
        for mode, fmt, inp in (("-1dir", "-eigen", "em.pcm"), ("-2dir", "-eigen", "em.pcm"),
                               ("-1dir", "-foa", "foa.pcm")):
            tag = fmt + mode
            run([exe("velmAnalyzer"), "-mono", mode, fmt, inp, tag + ".pcm", tag + ".meta"], cwd)
            run([exe("velmRenderer"), "-LS51", tag + ".pcm", tag + ".meta", tag + ".out"], cwd)
            res[tag + " chain"] = chain_errors(os.path.join(cwd, tag + ".out"), u)
            if fmt == "-eigen":
                v = band_vectors(build, cwd, tag + ".meta")
                mean = v.sum(axis=0)
                res[tag] = (angle(v, u), angle(mean, u),
                            [wrong_side(mean[b], u) for b in range(24)])
    return (az, el), res


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(1)
    build = os.path.abspath(sys.argv[1])
    dirs = directions("-quick" in sys.argv[2:])
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda a: one_direction(build, *a),
                                [(i, az, el) for i, (az, el) in enumerate(dirs)]))
    print(f"{len(dirs)} directions, {SECONDS} s of white noise each")
    for tag in ("-eigen-1dir", "-eigen-2dir"):
        print(f"\nanalyzer {tag}: direction error per band (degrees)")
        print("band      Hz        median  worst | band mean: worst  wrong side")
        for b in range(24):
            sub = np.concatenate([r[tag][0][:, b] for _, r in results])
            mean_err = max(r[tag][1][b] for _, r in results)
            side = sum(r[tag][2][b] for _, r in results)
            print(f"{b:4d} {BAND_EDGES[b] * 400:5d}-{BAND_EDGES[b + 1] * 400:5d}  "
                  f"{np.median(sub):6.2f} {sub.max():6.1f} | {mean_err:10.2f} {side:6d}")
    print("\nwhole chain to 5.1, -mono: energy-vector error (degrees); FOA -mono -1dir alongside")
    print("direction     FOA bb  3rd |  1dir bb  3rd |  2dir bb  3rd | wrong side 1dir 2dir")
    excess = {"-eigen-1dir": [0.0, 0.0, 0], "-eigen-2dir": [0.0, 0.0, 0]}
    for (az, el), r in results:
        foa = r["-foa-1dir chain"]
        line = f"{az:5d} {el:4d}   {foa[0]:6.1f} {foa[1]:5.1f}"
        for tag in ("-eigen-1dir", "-eigen-2dir"):
            e = r[tag + " chain"]
            line += f" | {e[0]:6.1f} {e[1]:5.1f}"
            x = excess[tag]
            x[0] = max(x[0], e[0] - foa[0])
            x[1] = max(x[1], e[1] - foa[1])
            x[2] += e[2]
        line += f" | {r['-eigen-1dir chain'][2]!s:>5} {r['-eigen-2dir chain'][2]!s:>5}"
        print(line)
    for tag, x in excess.items():
        print(f"{tag}: largest excess over FOA: broadband {x[0]:+.1f}, worst third octave "
              f"{x[1]:+.1f} degrees; wrong side in some third octave: {x[2]} directions")
    print("\nper third octave: largest excess over the FOA chain (degrees) and the number of "
          "directions more than 5 degrees above it")
    for tag in excess:
        line = f"{tag}:"
        for i, fc in enumerate(THIRD_OCTAVES):
            d = [r[tag + " chain"][3][i] - r["-foa-1dir chain"][3][i] for _, r in results]
            line += f" {fc:.0f}:{max(d):+.1f}/{sum(e > 5.0 for e in d)}"
        print(line)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Level and direction of plane waves through the whole chain: velm_scene -> velmAnalyzer ->
velmRenderer, per input format, transport, direction mode and output mode.

For every ring (elevation 0, 20, 45) and 24 azimuths a noise plane wave is simulated, analysed and
rendered. Per case it prints, per ring: the broadband level range over azimuth, the mean level
(dB re the source rendered through an ideal full-energy path), and on loudspeakers the largest
energy-vector error, broadband and in the worst third octave from 250 Hz to 8 kHz. With --two it
also renders the two-source scenes (band-limited noise in separate frequency ranges) and compares
each source with the same source rendered alone; --diffuse an isotropic diffuse field; --dynamics
a source jumping between two directions and steady mixtures, against the mono transport.

  /usr/bin/python3 scripts/measure_chain.py build/release [--formats foa,hoa2,eigen]
      [--transports mono,stereo] [--dirs 1dir,2dir] [--outputs LS51,LS714,BINAURAL] [--two]
      [--diffuse] [--dynamics]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

FS = 48000
SECONDS = 1.2
SKIP = 15 * 960  # samples left out while the smoothing and the decorrelator tails settle
LEVEL_DB = -20.0
LAYOUTS = {
    "LS51": [(30, 0), (-30, 0), (0, 0), None, (110, 0), (-110, 0)],
    "LS714": [(30, 0), (-30, 0), (0, 0), None, (90, 0), (-90, 0), (135, 0), (-135, 0),
              (45, 30), (-45, 30), (135, 30), (-135, 30)],
    "BINAURAL": [None, None],
}
RINGS = (0, 20, 45)
AZIMUTHS = [-180 + 15 * i for i in range(24)]
THIRDS = [250 * 2 ** (i / 3) for i in range(16)]  # 250 Hz .. 8 kHz


def unit(az, el):
    a, e = np.radians(az), np.radians(el)
    return np.array([np.cos(a) * np.cos(e), np.sin(a) * np.cos(e), np.sin(e)])


def angle(u, v):
    c = np.dot(u, v) / (np.linalg.norm(u) * np.linalg.norm(v) + 1e-30)
    return float(np.degrees(np.arccos(np.clip(c, -1.0, 1.0))))


def run(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s%s" % (" ".join(cmd), r.stdout.decode(), r.stderr.decode()))


def read_pcm(path, channels):
    x = np.fromfile(path, dtype="<i2").astype(np.float64) / 32767.0
    return x.reshape(-1, channels)


def band_filter(path, channels, lo, hi):
    """Brick-wall band-pass of every channel of a PCM file (the same filter on every channel keeps
    the plane wave a plane wave, with a band-limited signal)."""
    x = read_pcm(path, channels)
    spectrum = np.fft.rfft(x, axis=0)
    f = np.fft.rfftfreq(x.shape[0], 1.0 / FS)
    spectrum[(f < lo) | (f > hi)] = 0.0
    return np.fft.irfft(spectrum, n=x.shape[0], axis=0)


def write_pcm(path, x):
    np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2").tofile(path)


class Chain:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.work = tempfile.mkdtemp(prefix="velm_chain_")
        for name in os.listdir(os.path.join(self.build, "data")):
            shutil.copy(os.path.join(self.build, "data", name), self.work)

    def exe(self, name):
        return os.path.join(self.build, name)

    def scene(self, tag, fmt, sources, seed=1):
        path = os.path.join(self.work, tag + ".scene")
        cmd = [self.exe("velm_scene"), "-" + fmt, str(SECONDS), path, "-seed", str(seed)]
        for az, el, level in sources:
            cmd += ["-source", str(az), str(el), str(level), "noise"]
        run(cmd, self.work)
        return path

    def render(self, tag, fmt, transport, dirs, outputs, scene=None):
        """Rendered outputs {mode: [samples][channels]} of the settled part."""
        t = os.path.join(self.work, tag + ".t")
        m = os.path.join(self.work, tag + ".m")
        run([self.exe("velmAnalyzer"), "-" + transport, "-" + dirs, "-" + fmt, scene, t, m],
            self.work)
        result = {}
        for mode in outputs:
            o = os.path.join(self.work, tag + "." + mode)
            run([self.exe("velmRenderer"), "-" + mode, t, m, o], self.work)
            result[mode] = read_pcm(o, len(LAYOUTS[mode]))[SKIP:]
            os.remove(o)
        for p in (t, m):
            os.remove(p)
        return result


def placement(mode, y, lo=0.0, hi=FS / 2.0):
    """(level dB, energy vector or None) of the output y in the frequency range lo..hi."""
    if lo > 0.0 or hi < FS / 2.0:
        spectrum = np.fft.rfft(y, axis=0)
        f = np.fft.rfftfreq(y.shape[0], 1.0 / FS)
        sel = (f >= lo) & (f < hi)
        e = 2.0 * np.sum(np.abs(spectrum[sel]) ** 2, axis=0) / y.shape[0]
    else:
        e = np.sum(y ** 2, axis=0)
    level = 10.0 * np.log10(np.sum(e) / y.shape[0] + 1e-30)
    layout = LAYOUTS[mode]
    if layout[0] is None:
        return level, None
    v = np.zeros(3)
    for k, s in enumerate(layout):
        if s is not None:
            v += e[k] * unit(*s)
    return level, v


def third_octave_errors(mode, y, src):
    spectrum = np.fft.rfft(y, axis=0)
    f = np.fft.rfftfreq(y.shape[0], 1.0 / FS)
    worst = 0.0
    for fc in THIRDS:
        sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        e = np.sum(np.abs(spectrum[sel]) ** 2, axis=0)
        v = np.zeros(3)
        for k, s in enumerate(LAYOUTS[mode]):
            if s is not None:
                v += e[k] * unit(*s)
        worst = max(worst, angle(v, src))
    return worst


def one_direction(args):
    build, fmt, transport, dirs, outputs, az, el = args
    chain = Chain(build)
    try:
        scene = chain.scene("s", fmt, [(az, el, LEVEL_DB)])
        out = chain.render("s", fmt, transport, dirs, outputs, scene)
        src = unit(az, el)
        result = {}
        for mode, y in out.items():
            level, v = placement(mode, y)
            level -= LEVEL_DB
            if v is None:
                result[mode] = (level, None, None)
            else:
                result[mode] = (level, angle(v, src), third_octave_errors(mode, y, src))
        return (fmt, transport, dirs, az, el, result)
    finally:
        shutil.rmtree(chain.work)


TWO_SOURCE_CASES = [((90, 0), (500, 1000), (-90, 0), (2000, 4000)),
                    ((30, 0), (500, 1000), (-110, 0), (2000, 4000))]


def two_sources(args):
    build, fmt, transport, dirs, outputs, case = args
    (a_dir, a_band, b_dir, b_band) = TWO_SOURCE_CASES[case]
    chain = Chain(build)
    channels = {"foa": 4, "hoa2": 9, "eigen": 32}[fmt]
    try:
        a = band_filter(chain.scene("a", fmt, [(a_dir[0], a_dir[1], LEVEL_DB + 3)], 1), channels,
                        *a_band)
        b = band_filter(chain.scene("b", fmt, [(b_dir[0], b_dir[1], LEVEL_DB + 3)], 2), channels,
                        *b_band)
        paths = {}
        for tag, x in (("a", a), ("b", b), ("ab", a + b)):
            paths[tag] = os.path.join(chain.work, tag + ".mix")
            write_pcm(paths[tag], x)
        out = {tag: chain.render(tag, fmt, transport, dirs, outputs, paths[tag])
               for tag in ("a", "b", "ab")}
        rows = []
        for mode in outputs:
            for tag, d, band in (("a", a_dir, a_band), ("b", b_dir, b_band)):
                alone_level, alone_v = placement(mode, out[tag][mode], *band)
                mixed_level, mixed_v = placement(mode, out["ab"][mode], *band)
                src = unit(*d)
                rows.append((mode, d, band, mixed_level - alone_level,
                             None if mixed_v is None else angle(mixed_v, src),
                             None if alone_v is None else angle(alone_v, src),
                             None if mixed_v is None else angle(mixed_v, alone_v)))
        return (fmt, transport, dirs, case, rows)
    finally:
        shutil.rmtree(chain.work)


def diffuse_field(args):
    build, fmt, transport, dirs, outputs = args
    chain = Chain(build)
    try:
        path = os.path.join(chain.work, "d.scene")
        run([chain.exe("velm_scene"), "-" + fmt, str(SECONDS), path, "-diffuse", str(LEVEL_DB)],
            chain.work)
        out = chain.render("d", fmt, transport, dirs, outputs, path)
        rows = []
        for mode, y in out.items():
            level = 10.0 * np.log10(np.sum(y ** 2) / y.shape[0] + 1e-30) - LEVEL_DB
            e = np.sum(y ** 2, axis=0)
            live = [k for k, s in enumerate(LAYOUTS[mode]) if s is not None or mode == "BINAURAL"]
            spread = 10.0 * np.log10(max(e[live]) / min(e[live]))
            r = np.corrcoef(y[:, live].T)
            pairs = [abs(r[i, j]) for i in range(len(live)) for j in range(i + 1, len(live))]
            rows.append((mode, level, spread, np.mean(pairs), max(pairs)))
        return (fmt, transport, dirs, rows)
    finally:
        shutil.rmtree(chain.work)


def block_levels(y, block=480):
    n = y.shape[0] // block
    return np.array([10.0 * np.log10(np.sum(y[i * block:(i + 1) * block] ** 2) + 1e-20)
                     for i in range(n)])


def dynamics(args):
    """The transport's rendering against the mono transport's in 10 ms blocks (5.1, 1dir): a
    source jumping every 0.3 s between 150 and -30 degrees (largest and 99th-percentile
    difference), and two steady mixtures, a source at 150 with diffuse sound 6 dB below and two
    sources at 150 and -60 (mean and spread of the difference)."""
    build, fmt, transport = args
    chain = Chain(build)
    channels = {"foa": 4, "hoa2": 9, "eigen": 32}[fmt]
    try:
        a = read_pcm(chain.scene("a", fmt, [(150, 0, LEVEL_DB)], 1), channels)
        b = read_pcm(chain.scene("b", fmt, [(-30, 0, LEVEL_DB)], 2), channels)
        seg = int(0.3 * FS)
        x = np.concatenate([a[:seg], b[seg:2 * seg], a[2 * seg:3 * seg], b[3 * seg:4 * seg]] * 4)
        scenes = {"jumps": os.path.join(chain.work, "jumps.mix")}
        write_pcm(scenes["jumps"], x)
        for name, extra in (("diffuse", ["-diffuse", str(LEVEL_DB - 6)]),
                            ("two", ["-source", "-60", "0", str(LEVEL_DB - 3), "noise"])):
            scenes[name] = os.path.join(chain.work, name + ".scene")
            run([chain.exe("velm_scene"), "-" + fmt, str(SECONDS), scenes[name], "-source", "150",
                 "0", str(LEVEL_DB), "noise"] + extra, chain.work)
        result = {}
        for name, path in scenes.items():
            lv = {}
            for t in ("mono", transport):
                y = chain.render(name + t, fmt, t, "1dir", ["LS51"], path)["LS51"]
                lv[t] = block_levels(y)
            n = min(len(v) for v in lv.values())
            result[name] = lv[transport][10:n] - lv["mono"][10:n]  # from 0.4 s on
        return (fmt, transport, result)
    finally:
        shutil.rmtree(chain.work)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--formats", default="foa,hoa2,eigen")
    p.add_argument("--transports", default="mono,stereo")
    p.add_argument("--dirs", default="1dir,2dir")
    p.add_argument("--outputs", default="LS51,LS714,BINAURAL")
    p.add_argument("--rings", default="0,20,45")
    p.add_argument("--two", action="store_true", help="also the two-source scenes")
    p.add_argument("--diffuse", action="store_true", help="also an isotropic diffuse field")
    p.add_argument("--dynamics", action="store_true",
                   help="also a jumping source and steady mixtures against the mono transport")
    p.add_argument("--per-azimuth", action="store_true", help="print every direction")
    p.add_argument("--jobs", type=int, default=4)
    a = p.parse_args()
    formats, transports = a.formats.split(","), a.transports.split(",")
    dirs, outputs = a.dirs.split(","), a.outputs.split(",")
    rings = [float(r) for r in a.rings.split(",")]
    jobs = [(a.build, f, t, d, outputs, az, el) for f in formats for t in transports
            for d in dirs for el in rings for az in AZIMUTHS]
    results = {}
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        for fmt, transport, d, az, el, r in pool.map(one_direction, jobs):
            results[(fmt, transport, d, el, az)] = r
    print("format transport dirs  output    ring  range(dB)  mean(dB)  |vs mono|(dB)  "
          "err max(deg)  third-oct max(deg)  err-mono max(deg)")
    for f in formats:
        for t in transports:
            for d in dirs:
                for mode in outputs:
                    for el in rings:
                        rows = [results[(f, t, d, el, az)][mode] for az in AZIMUTHS]
                        levels = [r[0] for r in rows]
                        line = "%-6s %-9s %-5s %-9s %4.0f %9.2f %9.2f" % (
                            f, t, d, mode, el, max(levels) - min(levels), np.mean(levels))
                        mono = (f, "mono", d, el)
                        if t != "mono" and (mono + (AZIMUTHS[0],)) in results:
                            diff = [results[(f, t, d, el, az)][mode][0] -
                                    results[mono + (az,)][mode][0] for az in AZIMUTHS]
                            line += " %8.2f" % max(abs(x) for x in diff)
                        else:
                            line += " %8s" % "-"
                        if rows[0][1] is not None:
                            line += " %12.1f %19.1f" % (max(r[1] for r in rows),
                                                        max(r[2] for r in rows))
                            if t != "mono" and (mono + (AZIMUTHS[0],)) in results:
                                worse = max(results[(f, t, d, el, az)][mode][1] -
                                            results[mono + (az,)][mode][1] for az in AZIMUTHS)
                                worse3 = max(results[(f, t, d, el, az)][mode][2] -
                                             results[mono + (az,)][mode][2] for az in AZIMUTHS)
                                line += " %9.1f / %5.1f" % (worse, worse3)
                        print(line)
                        if a.per_azimuth:
                            for az, r in zip(AZIMUTHS, rows):
                                print("    az %5d  level %6.2f" % (az, r[0]) +
                                      ("" if r[1] is None else "  err %5.1f  third %5.1f" %
                                       (r[1], r[2])))
    if a.diffuse:
        jobs = [(a.build, f, t, d, outputs) for f in formats for t in transports for d in dirs]
        print("\ndiffuse field: level (dB re the field), channel levels' spread, inter-channel "
              "correlation mean / max (binaural: between the ears)")
        with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
            for fmt, transport, d, rows in pool.map(diffuse_field, jobs):
                for mode, level, spread, mean, worst in rows:
                    print("%-6s %-9s %-5s %-9s level %6.2f  spread %5.2f  corr %.3f / %.3f" % (
                        fmt, transport, d, mode, level, spread, mean, worst))
    if a.dynamics:
        jobs = [(a.build, f, t) for f in formats for t in transports if t != "mono"]
        print("\ndynamics (5.1, 1dir): level against the mono transport in 10 ms blocks")
        with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
            for fmt, transport, r in pool.map(dynamics, jobs):
                j, m, t = r["jumps"], r["diffuse"], r["two"]
                print("%-6s %-9s jumps: max %.2f dB, 99%% %.2f dB | source + diffuse: mean %+.2f "
                      "spread %.2f dB | two sources: mean %+.2f spread %.2f dB" % (
                          fmt, transport, np.max(np.abs(j)), np.percentile(np.abs(j), 99),
                          m.mean(), m.std(), t.mean(), t.std()))
    if a.two:
        jobs = [(a.build, f, t, d, outputs, c) for f in formats for t in transports
                for d in dirs for c in range(len(TWO_SOURCE_CASES))]
        print("\ntwo sources: level and direction of each source in its range, mixed vs alone")
        print("format transport dirs  output    source      range(Hz)   level diff(dB)  "
              "err mixed / alone / mixed-vs-alone (deg)")
        with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
            for fmt, transport, d, case, rows in pool.map(two_sources, jobs):
                for mode, src, band, dl, em, ea, ema in rows:
                    line = "%-6s %-9s %-5s %-9s (%4d,%3d) %5d-%-5d %10.2f" % (
                        fmt, transport, d, mode, src[0], src[1], band[0], band[1], dl)
                    if em is not None:
                        line += "   %6.1f / %6.1f / %6.1f" % (em, ea, ema)
                    print(line)


if __name__ == "__main__":
    main()

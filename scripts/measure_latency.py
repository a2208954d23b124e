#!/usr/bin/python3
"""Measures the latency of every chain with an impulse: a click from the front (azimuth 0,
elevation 0) at a known sample of the input goes through velmAnalyzer and velmRenderer, and the
delay of the transport and of each rendering is where its peak comes out.

    scripts/measure_latency.py [build/release]

Runs in the build tree's data directory (the programs read their data files there) and prints
one line per chain: samples and milliseconds at 48 kHz. Needs python3-numpy.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
FRAME = 960
CLICK_AT = 10 * FRAME + 123  # inside a frame, away from its edges
FRAMES = 30


def run(arguments, data):
    result = subprocess.run(arguments, cwd=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True)
    if result.returncode != 0:
        sys.exit(" ".join(arguments) + ": " + result.stderr.strip())


def peak(path, channels, skip=()):
    """Index of the largest magnitude over the channels not skipped."""
    x = np.fromfile(path, dtype="<i2").astype(np.float64).reshape(-1, channels)
    keep = [c for c in range(channels) if c not in skip]
    return int(np.argmax(np.abs(x[:, keep]).max(axis=1)))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                            os.path.join(os.path.dirname(__file__), "..", "build", "release"))
    data = os.path.join(build, "data")
    analyzer = os.path.join(build, "velmAnalyzer")
    renderer = os.path.join(build, "velmRenderer")
    work = tempfile.mkdtemp(prefix="velm_latency_")
    # The click as each input format records it from the front: ACN/SN3D W = X = 1 (first and
    # second order; the second order's R = -1/2 and U = sqrt(3)/2 at elevation 0), and the same
    # instant on all 32 capsules for the Eigenmike (a wave from everywhere at once).
    inputs = {
        "-foa": [1.0, 0.0, 0.0, 1.0],
        "-hoa2": [1.0, 0.0, 0.0, 1.0, 0.0, 0.0, -0.5, 0.0, np.sqrt(3.0) / 2],
        "-eigen": [1.0] * 32,
    }
    print("chain                                   latency")
    for fmt, gains in inputs.items():
        channels = len(gains)
        signal = np.zeros((FRAMES * FRAME, channels))
        signal[CLICK_AT, :] = np.array(gains) * 0.25
        pcm = os.path.join(work, "in%s.pcm" % fmt)
        (np.round(signal * 32767.0)).astype("<i2").tofile(pcm)
        transport = os.path.join(work, "transport%s.pcm" % fmt)
        meta = os.path.join(work, "meta%s.velm" % fmt)
        run([analyzer, "-mono", "-1dir", fmt, pcm, transport, meta], data)
        delay = peak(transport, 1) - CLICK_AT
        print("%-38s %5d samples %6.2f ms" % ("velmAnalyzer %s, transport" % fmt, delay,
                                                1000.0 * delay / RATE))
        for mode, out_channels, skip in (("-LS51", 6, (3,)), ("-LS714", 12, (3,)),
                                         ("-BINAURAL", 2, ())):
            out = os.path.join(work, "out%s%s.pcm" % (fmt, mode))
            run([renderer, mode, transport, meta, out], data)
            delay = peak(out, out_channels, skip) - CLICK_AT
            print("%-38s %5d samples %6.2f ms" % ("  + velmRenderer %s" % mode, delay,
                                                    1000.0 * delay / RATE))


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. libnetcdf-dev writes the
# SOFA files of the HRIR tool's tests; libspatialaudio-dev is the linear binaural decoder the
# renderer's benchmark is timed against, and libsoxr-dev and libsamplerate0-dev the resamplers
# the HRIR tool's own is measured against; nothing else uses them.
set -euo pipefail
packages="g++ cmake make libgtest-dev libbenchmark-dev libeigen3-dev libfftw3-dev libmysofa-dev libsndfile1-dev"
# The metadata plot script and the tests that drive programs under a pseudo-terminal.
packages="$packages python3-matplotlib python3-numpy util-linux"
# The install check builds the C examples against the install with pkg-config.
packages="$packages pkgconf"
# The format check of the C++ files (scripts/check_format.sh).
packages="$packages clang-format"
# The fuzz targets and the leak check (clang's libFuzzer and sanitizer runtimes).
packages="$packages clang libclang-rt-dev llvm"
# The HRIR tool's tests write SOFA (netCDF-4) files; the binaural benchmark's linear decoder;
# the two resamplers the HRIR tool's own is measured against (bench/resampler_quality.cpp).
packages="$packages libnetcdf-dev libspatialaudio-dev libsoxr-dev libsamplerate0-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi

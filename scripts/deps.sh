#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
packages="g++ cmake make libgtest-dev libbenchmark-dev libeigen3-dev libfftw3-dev libmysofa-dev libsndfile1-dev"
# The metadata plot script and the tests that drive programs under a pseudo-terminal.
packages="$packages python3-matplotlib python3-numpy util-linux"
# The fuzz targets and the leak check (clang's libFuzzer and sanitizer runtimes).
packages="$packages clang libclang-rt-dev llvm"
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

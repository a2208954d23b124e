#!/usr/bin/env bash
# The main job on a fresh machine: installs what the build needs, builds the release tree,
# simulates a short Eigenmike recording of two sources in some diffuse sound, analyses it with
# velmAnalyzer and says where the transport and metadata files are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target velmAnalyzer velm_scene analyzer_data

# velmAnalyzer reads its three data files from the working directory.
work="$root/build/demo"
rm -rf "$work"
mkdir -p "$work"
cp build/release/data/eigen_to_foa_cldfb_domain_filters.bin \
   build/release/data/eigen_to_hoa2_cldfb_domain_filters.bin \
   build/release/data/sector_filters.bin "$work"
cd "$work"

# 4 seconds: a noise source front left, a 1 kHz tone right, diffuse noise 12 dB below them.
"$root/build/release/velm_scene" -eigen 4 scene_eigen.pcm -seed 1 \
  -source 30 0 -20 noise -source -70 10 -20 sine:1000 -diffuse -32
"$root/build/release/velmAnalyzer" -stereo -2dir -eigen scene_eigen.pcm transport.pcm metadata.velm

frames=$(( $(stat -c %s metadata.velm) / 1066 ))
echo
echo "Input (32-channel Eigenmike PCM):     $work/scene_eigen.pcm"
echo "Transport (stereo 16-bit PCM, 48 kHz): $work/transport.pcm"
echo "Metadata ($frames frames of 20 ms, two directions): $work/metadata.velm"

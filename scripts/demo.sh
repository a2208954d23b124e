#!/usr/bin/env bash
# The main job on a fresh machine: installs what the build needs, builds the release tree,
# simulates a short Eigenmike recording of two sources in some diffuse sound, analyses it with
# velmAnalyzer, renders the result to 5.1, 7.1.4 and binaural with velmRenderer, and says where
# every file is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target velmAnalyzer velmRenderer velm_scene \
  analyzer_data renderer_data

# Both programs read their data files from the working directory.
work="$root/build/demo"
rm -rf "$work"
mkdir -p "$work"
cp build/release/data/*.bin "$work"
cd "$work"

# 4 seconds: a noise source front left, a 1 kHz tone right, diffuse noise 12 dB below them.
"$root/build/release/velm_scene" -eigen 4 scene_eigen.pcm -seed 1 \
  -source 30 0 -20 noise -source -70 10 -20 sine:1000 -diffuse -32
"$root/build/release/velmAnalyzer" -stereo -2dir -eigen scene_eigen.pcm transport.pcm metadata.velm
"$root/build/release/velmRenderer" -LS51 transport.pcm metadata.velm render_51.pcm
"$root/build/release/velmRenderer" -LS714 transport.pcm metadata.velm render_714.pcm
"$root/build/release/velmRenderer" -BINAURAL transport.pcm metadata.velm render_binaural.pcm

frames=$(( $(stat -c %s metadata.velm) / 1066 ))
echo
echo "Input (32-channel Eigenmike PCM):     $work/scene_eigen.pcm"
echo "Transport (stereo 16-bit PCM, 48 kHz): $work/transport.pcm"
echo "Metadata ($frames frames of 20 ms, two directions): $work/metadata.velm"
echo "5.1 (6 channels: L R C LFE Ls Rs):     $work/render_51.pcm"
echo "7.1.4 (12 channels: L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltb Rtb): $work/render_714.pcm"
echo "Binaural (2 channels: left, right):    $work/render_binaural.pcm"

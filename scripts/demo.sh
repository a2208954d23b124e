#!/usr/bin/env bash
# The main job on a fresh machine: installs what the build needs, builds the release tree,
# simulates a short Eigenmike recording of two sources in some diffuse sound, analyses it with
# velmAnalyzer, renders the result to 5.1, 7.1.4 and binaural with velmRenderer, makes WAV copies
# of the input and the renderings and a picture of the metadata, and says where every file is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target velmAnalyzer velmRenderer velm_scene \
  velm_wav velm_meta analyzer_data renderer_data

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

# Files a person can open: WAV copies with their channel layouts, and a picture of the metadata.
wav="$root/build/release/velm_wav"
"$wav" towav scene_eigen.pcm scene_eigen.wav -channels 32 >/dev/null
"$wav" towav render_51.pcm render_51.wav -LS51 >/dev/null
"$wav" towav render_714.pcm render_714.wav -LS714 >/dev/null
"$wav" towav render_binaural.pcm render_binaural.wav -BINAURAL >/dev/null
/usr/bin/python3 "$root/tools/plot_meta.py" --velm-meta "$root/build/release/velm_meta" \
  --transport transport.pcm metadata.velm metadata.png

frames=$(( $(stat -c %s metadata.velm) / 1066 ))
echo
echo "Input (32-channel Eigenmike):          $work/scene_eigen.pcm, .wav"
echo "Transport (stereo 16-bit PCM, 48 kHz): $work/transport.pcm"
echo "Metadata ($frames frames of 20 ms, two directions): $work/metadata.velm"
echo "Metadata at a glance:                  $work/metadata.png"
echo "5.1 (L R C LFE Ls Rs):                 $work/render_51.pcm, .wav"
echo "7.1.4 (L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltb Rtb): $work/render_714.pcm, .wav"
echo "Binaural (left, right; headphones):    $work/render_binaural.pcm, .wav"

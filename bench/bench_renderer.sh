#!/usr/bin/env bash
# Whole-process speed of velmRenderer: CPU seconds per second of audio for every output mode on a
# 60 s stereo (and mono) transport, best of three runs, beside the filter-bank and FFT figures
# that bound it, and the binaural mode beside a linear first-order ambisonic decoder to binaural
# (libspatialaudio, on the same scene) that users would otherwise pick. Builds the release tree
# first. Usage: bench/bench_renderer.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target velmRenderer velmAnalyzer velm_scene \
  analyzer_data renderer_data bench_fft bench_cldfb bench_renderer bench_binaural_decoder >/dev/null
work="$root/build/bench_renderer"
rm -rf "$work" && mkdir -p "$work"
cp build/release/data/*.bin "$work"
cd "$work"
"$root/build/release/velm_scene" -hoa2 "$seconds" scene.pcm -source 30 0 -20 noise \
  -source -100 20 -26 noise -diffuse -30 2>/dev/null
"$root/build/release/velm_scene" -foa "$seconds" scene_foa.pcm -source 30 0 -20 noise \
  -source -100 20 -26 noise -diffuse -30 2>/dev/null
for t in mono stereo; do
  "$root/build/release/velmAnalyzer" -$t -2dir -hoa2 scene.pcm "transport_$t.pcm" "meta_$t.velm" >/dev/null
done

# CPU time (user + system) of the best of three runs.
cpu() {
  local best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S" -o t.txt "$@" >/dev/null
    local s
    s=$(awk '{print $1 + $2}' t.txt)
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$s; fi
  done
  echo "$best"
}

row() {
  awk -v s="$3" -v d="$seconds" -v m="$1" -v t="$2" \
    'BEGIN{printf "%-10s %-7s %12.2f %12.0f\n", m, t, 1000 * s / d, (s > 0 ? d / s : 0)}'
}

printf "%-10s %-7s %12s %12s\n" mode transport "ms per s" "x real time"
declare -A binaural
for t in stereo mono; do
  for mode in -LS51 -LS714 -BINAURAL; do
    s=$(cpu "$root/build/release/velmRenderer" $mode "transport_$t.pcm" "meta_$t.velm" out.pcm)
    [ "$mode" = -BINAURAL ] && binaural[$t]=$s
    row "$mode" "$t" "$s"
  done
done
echo
echo "Binaural, whole process, beside a linear decoder of the same scene's first-order ambisonics"
echo "(libspatialaudio, MIT KEMAR; its own split of set-up and decoding below):"
row -BINAURAL stereo "${binaural[stereo]}"
row -BINAURAL mono "${binaural[mono]}"
row "FOA linear" "4 ch" "$(cpu "$root/build/release/bench_binaural_decoder" scene_foa.pcm out.pcm)"
"$root/build/release/bench_binaural_decoder" scene_foa.pcm out.pcm | grep decoded
echo
echo "Building blocks (one call each):"
"$root/build/release/bench_cldfb" 2>/dev/null | grep -E "^BM_" || true
"$root/build/release/bench_fft" --benchmark_filter='realFft.*/(512|1024)$' 2>/dev/null | grep -E "^realFft" || true
echo
echo "Per frame, by stage:"
"$root/build/release/bench_renderer" 2>/dev/null | grep -E "^[a-z]" || true

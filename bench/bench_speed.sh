#!/usr/bin/env bash
# Whole-process speed of both programs, side by side with the build without the batched SIMD
# paths: CPU milliseconds per second of audio (best of three runs) for every analyzer input format
# and direction mode (stereo transport) and every renderer output mode (mono and stereo
# transport), with each figure's ratio to the per-channel build (configured with VELM_BASELINE).
# With --instructions, also the instructions per 20 ms frame counted by callgrind on a 2 s piece
# of each input, which repeat exactly where CPU times on a shared machine do not. With --against
# DIR, the other column is the build tree DIR (another commit's Release build, its programs and
# data files run in a folder of their own) instead of the per-channel build.
# Usage: bench/bench_speed.sh [seconds (default 60)] [--instructions] [--against DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
instructions=0
against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --instructions) instructions=1 ;;
    --against) against=$(cd "$2" && pwd); shift ;;
    *) seconds=$1 ;;
  esac
  shift
done
bash scripts/deps.sh
targets="velmAnalyzer velmRenderer velm_scene analyzer_data renderer_data"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELM_BASELINE=OFF >/dev/null
cmake --build build/release -j 4 --target $targets >/dev/null
if [ -z "$against" ]; then
  cmake -S . -B build/baseline -DCMAKE_BUILD_TYPE=Release -DVELM_BASELINE=ON -DVELM_BENCHMARKS=OFF >/dev/null
  cmake --build build/baseline -j 4 --target velmAnalyzer velmRenderer >/dev/null
  other="$root/build/baseline"
  otherLabel="baseline"
else
  other="$against"
  otherLabel="other"
fi

work="$root/build/bench_speed"
rm -rf "$work" && mkdir -p "$work"
cp build/release/data/*.bin "$work"
# The other build reads its own data files, from a folder of its own beside the inputs.
otherWork="$work"
if [ -n "$against" ]; then
  otherWork="$work/other"
  mkdir -p "$otherWork"
  cp "$against"/data/*.bin "$otherWork"
fi
cd "$work"
scene="$root/build/release/velm_scene"
sources="-source 30 0 -20 noise -source -100 20 -26 noise -diffuse -30"
"$scene" -eigen "$seconds" eigen.pcm -ext 2 $sources 2>/dev/null
"$scene" -hoa2 "$seconds" hoa2.pcm -ext 2 $sources 2>/dev/null
"$scene" -foa "$seconds" foa.pcm -ext 2 $sources 2>/dev/null
# The plain formats take the first channels of the files with two appended transport channels.
/usr/bin/python3 - <<'EOF'
import array
for name, channels in (("eigen", 32), ("hoa2", 9), ("foa", 4)):
    data = array.array("h")
    with open(name + ".pcm", "rb") as f:
        data.frombytes(f.read())
    total = channels + 2
    plain = array.array("h")
    for n in range(len(data) // total):
        plain.extend(data[n * total:n * total + channels])
    with open(name + "_plain.pcm", "wb") as f:
        f.write(plain.tobytes())
EOF

# The inputs made so far, visible in the other build's folder too.
linkInputs() {
  [ "$otherWork" = "$work" ] && return 0
  local f
  for f in eigen*.pcm hoa2*.pcm foa*.pcm transport*.pcm meta*.velm; do
    [ -e "$f" ] && [ ! -e "$otherWork/$f" ] && ln -s "$work/$f" "$otherWork/$f"
  done
  return 0
}

# CPU time (user + system) in seconds of the best of three runs, in the folder given first.
cpu() {
  local folder=$1 best=""
  shift
  linkInputs
  for _ in 1 2 3; do
    (cd "$folder" && /usr/bin/time -f "%U %S" -o "$work/t.txt" "$@" >/dev/null)
    local s
    s=$(awk '{print $1 + $2}' "$work/t.txt")
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$s; fi
  done
  echo "$best"
}

# Instructions per frame of a 2 s piece (100 frames) under callgrind, in the folder given first.
count() {
  local folder=$1
  shift
  linkInputs
  (cd "$folder" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null) |
    awk '/refs:/ {gsub(",", "", $4); printf "%.2f", $4 / 100 / 1e6}'
}

row() {  # label, then the arguments of both programs' runs (the program name is replaced)
  local label=$1 program=$2
  shift 2
  local old new
  old=$(cpu "$otherWork" "$other/$program" "$@")
  new=$(cpu "$work" "$root/build/release/$program" "$@")
  awk -v l="$label" -v o="$old" -v n="$new" -v d="$seconds" 'BEGIN{
    printf "%-30s %12.2f %12.2f %10.0f %10.2f\n", l, 1000 * o / d, 1000 * n / d,
      (n > 0 ? d / n : 0), (n > 0 ? o / n : 0)}'
}

printf "%-30s %12s %12s %10s %10s\n" "" "$otherLabel" "this" "x real" "speed-up"
printf "%-30s %12s %12s %10s %10s\n" "" "ms per s" "ms per s" "time" ""
for dm in -1dir -2dir; do
  row "velmAnalyzer -eigen $dm" velmAnalyzer -stereo $dm -eigen eigen_plain.pcm o.pcm o.velm
  row "velmAnalyzer -eigenext $dm" velmAnalyzer -stereo $dm -eigenext eigen.pcm o.pcm o.velm
  row "velmAnalyzer -hoa2 $dm" velmAnalyzer -stereo $dm -hoa2 hoa2_plain.pcm o.pcm o.velm
  row "velmAnalyzer -hoa2ext $dm" velmAnalyzer -stereo $dm -hoa2ext hoa2.pcm o.pcm o.velm
done
row "velmAnalyzer -foa -1dir" velmAnalyzer -stereo -1dir -foa foa_plain.pcm o.pcm o.velm
row "velmAnalyzer -foaext -1dir" velmAnalyzer -stereo -1dir -foaext foa.pcm o.pcm o.velm

for t in stereo mono; do
  "$root/build/release/velmAnalyzer" -$t -2dir -hoa2 hoa2_plain.pcm "transport_$t.pcm" \
    "meta_$t.velm" >/dev/null
done
for t in stereo mono; do
  for mode in -LS51 -LS714 -BINAURAL; do
    row "velmRenderer $mode $t" velmRenderer $mode "transport_$t.pcm" "meta_$t.velm" out.pcm
  done
done

if [ "$instructions" = 1 ]; then
  echo
  echo "Instructions per frame (millions), callgrind, 2 s of each input:"
  printf "%-30s %12s %12s\n" "" "$otherLabel" "this"
  head -c $((2 * 48000 * 34 * 2)) eigen.pcm >eigen2.pcm
  head -c $((2 * 48000 * 32 * 2)) eigen_plain.pcm >eigen2_plain.pcm
  head -c $((2 * 48000 * 9 * 2)) hoa2_plain.pcm >hoa22.pcm
  head -c $((2 * 48000 * 4 * 2)) foa_plain.pcm >foa2.pcm
  head -c $((2 * 48000 * 2 * 2)) transport_stereo.pcm >transport2.pcm
  ins() {
    local label=$1 program=$2
    shift 2
    printf "%-30s %12s %12s\n" "$label" "$(count "$otherWork" "$other/$program" "$@")" \
      "$(count "$work" "$root/build/release/$program" "$@")"
  }
  ins "velmAnalyzer -eigen -2dir" velmAnalyzer -stereo -2dir -eigen eigen2_plain.pcm o.pcm o.velm
  ins "velmAnalyzer -eigen -1dir" velmAnalyzer -stereo -1dir -eigen eigen2_plain.pcm o.pcm o.velm
  ins "velmAnalyzer -hoa2 -2dir" velmAnalyzer -stereo -2dir -hoa2 hoa22.pcm o.pcm o.velm
  ins "velmAnalyzer -foa -1dir" velmAnalyzer -stereo -1dir -foa foa2.pcm o.pcm o.velm
  for mode in -LS51 -LS714 -BINAURAL; do
    ins "velmRenderer $mode stereo" velmRenderer $mode transport2.pcm meta_stereo.velm out.pcm
  done
fi

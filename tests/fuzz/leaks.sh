#!/usr/bin/env bash
# Both programs built with clang's LeakSanitizer, run along every exit path: usage, open failures,
# refusals, set-up failures, failures inside the frame loop, normal end. Memory still reserved and
# unreachable at exit is reported, and the report ends the process before its buffered standard
# output is written; so each run must end with its own status and no report.
#   tests/fuzz/leaks.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: leak check skipped"
    exit 0
fi
out=$root/build/leak
mkdir -p "$out"
# The version as the CMake project states it (the programs print it for --version).
version=$(sed -n 's/^project(VELM VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
flags="-O2 -g -std=c++17 -ffp-contract=off -fno-exceptions -fno-rtti -fsanitize=leak -Icommon"
flags="$flags -DVELM_VERSION=\"$version\""
# The AVX2 kernel objects as in the main build: AVX2 without FMA, marked for lane_vec.h's check.
avx2_objects() {
    for src in "$@"; do
        clang++ $flags -I"$(dirname "$src")" -mavx2 -mno-fma -DVELM_AVX2_OBJECT -c "$src" \
            -o "$out/$(basename "$src" .cpp).o"
        echo "$out/$(basename "$src" .cpp).o"
    done
}
without_avx2() { ls "$@" | grep -v '_avx2\.cpp$'; }
common_avx2=$(avx2_objects common/*_avx2.cpp)
analyzer_avx2=$(avx2_objects analyzer/*_avx2.cpp)
renderer_avx2=$(avx2_objects renderer/*_avx2.cpp)
# shellcheck disable=SC2046,SC2086
clang++ $flags -Ianalyzer $(without_avx2 common/*.cpp analyzer/*.cpp) $common_avx2 $analyzer_avx2 \
    -o "$out/velmAnalyzer" &
# shellcheck disable=SC2046,SC2086
clang++ $flags -Irenderer $(without_avx2 common/*.cpp renderer/*.cpp) $common_avx2 $renderer_avx2 \
    -o "$out/velmRenderer"
wait

# Data files of zeros of the right sizes, inputs of silence, a one-direction stereo metadata file.
w=$out/run
rm -rf "$w" && mkdir -p "$w/nodata"
cd "$w"
zeros() { head -c "$2" /dev/zero >"$1"; }
zeros eigen_to_foa_cldfb_domain_filters.bin 61440
zeros eigen_to_hoa2_cldfb_domain_filters.bin 138240
zeros sector_filters.bin 288
zeros vbap_51_table.bin 3620
zeros vbap_714_table.bin 294668
zeros vbap_bin_table.bin 428608
zeros deco.bin 229376
zeros hrir.bin 32768
zeros hrir.short 1000
zeros foa.pcm $((3 * 4 * 1920))
zeros stereo.pcm $((3 * 3840 + 10))
{ printf 'TORQVELM\000\120'; head -c 672 /dev/zero; } >frame.meta
cat frame.meta frame.meta frame.meta >in.meta
head -c 1000 in.meta >short.meta

A=$out/velmAnalyzer
R=$out/velmRenderer
failed=0
# expect STATUS DIRECTORY PROGRAM ARGS...
expect() {
    local status=$1 dir=$2
    shift 2
    local got=0
    (cd "$dir" && "$@" >stdout.txt 2>stderr.txt) || got=$?
    if [ "$got" != "$status" ] || grep -q Sanitizer "$dir/stderr.txt"; then
        echo "LEAK CHECK FAILED (status $got, expected $status): ${*#$out/}"
        head -20 "$dir/stderr.txt"
        failed=1
    fi
}
expect 1 . $A
expect 1 . $A -mono -1dir -bad foa.pcm a.pcm a.meta
expect 1 . $A -mono -1dir -foaext -descmeta 1111 0 0 foa.pcm a.pcm a.meta
expect 1 . $A -mono -1dir -foa missing.pcm a.pcm a.meta
expect 1 . $A -mono -1dir -foa foa.pcm nodir/a.pcm a.meta
expect 1 . $A -mono -1dir -foa foa.pcm a.pcm nodir/a.meta
expect 1 . $A -mono -1dir -foa foa.pcm foa.pcm a.meta
expect 1 . $A -mono -1dir -foa foa.pcm x.pcm ./x.pcm
expect 1 nodata $A -mono -2dir -eigen ../foa.pcm a.pcm a.meta
expect 1 . $A -mono -1dir -foa foa.pcm /dev/full a.meta
expect 1 . $A -mono -1dir -foa foa.pcm a.pcm /dev/full
expect 1 . $A -mono -1dir -foa . a.pcm a.meta
expect 0 . $A -mono -1dir -foa foa.pcm a.pcm a.meta
expect 0 . $A -stereo -2dir -hoa2 foa.pcm a.pcm a.meta
expect 1 . $R
expect 1 . $R -LS5 stereo.pcm in.meta o.pcm
expect 1 . $R -LS51 missing.pcm in.meta o.pcm
expect 1 . $R -LS51 stereo.pcm missing.meta o.pcm
expect 1 . $R -LS51 stereo.pcm in.meta nodir/o.pcm
expect 1 . $R -LS51 stereo.pcm in.meta in.meta
expect 1 . $R -LS51 stereo.pcm foa.pcm o.pcm
expect 1 nodata $R -LS714 ../stereo.pcm ../in.meta o.pcm
cp hrir.short hrir.bin.part && mv hrir.bin hrir.full && mv hrir.bin.part hrir.bin
expect 1 . $R -BINAURAL stereo.pcm in.meta o.pcm
mv hrir.full hrir.bin
expect 1 . $R -BINAURAL stereo.pcm in.meta /dev/full
expect 1 . $R -LS51 . in.meta o.pcm
expect 1 . $R -LS714 stereo.pcm short.meta o.pcm
expect 0 . $R -BINAURAL stereo.pcm in.meta o.pcm
expect 0 . $R -LS51 stereo.pcm in.meta /dev/null
[ $failed = 0 ] && echo "leak check: both programs clean on every exit path"
exit $failed

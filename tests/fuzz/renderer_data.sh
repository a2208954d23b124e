#!/usr/bin/env bash
# Puts the build's own renderer data files (gain tables, decorrelators, HRIRs) into the given
# directory, where fuzz_renderer_frame reads them; builds them in build/release first if needed.
#   tests/fuzz/renderer_data.sh directory
set -euo pipefail
cd "$(dirname "$0")/../.."
data=build/release/data
files="vbap_51_table.bin vbap_714_table.bin vbap_bin_table.bin deco.bin hrir.bin"
missing=0
for f in $files; do
    [ -f "$data/$f" ] || missing=1
done
if [ "$missing" -ne 0 ]; then
    jobs=$(nproc)
    [ "$jobs" -le 4 ] || jobs=4
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j "$jobs" --target renderer_data >/dev/null
fi
for f in $files; do
    cp "$data/$f" "$1/"
done

#!/usr/bin/env bash
# Line and branch coverage that each fuzz target's corpus (the committed seeds and what run.sh
# added under build/fuzz/run) reaches in the files the target is about, from a build instrumented
# for llvm-cov.
#   tests/fuzz/coverage.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$root/build/fuzz-coverage
version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p')
profdata=$(command -v llvm-profdata-"$version" || command -v llvm-profdata)
cov=$(command -v llvm-cov-"$version" || command -v llvm-cov)
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELM_FUZZ_COVERAGE=ON >/dev/null
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
cmake --build "$build" -j "$jobs" >/dev/null

declare -A files=(
    [fuzz_meta_reader]="common/meta_format.cpp"
    [fuzz_direction_code]="common/sphere_grid.cpp"
    [fuzz_cldfb]="common/cldfb.cpp common/cldfb_analysis.cpp common/cldfb_synthesis.cpp common/fft_complex.cpp"
    [fuzz_analyzer_frame]="$(cd "$root" && ls analyzer/*.cpp | grep -v _main)"
    [fuzz_renderer_frame]="$(cd "$root" && ls renderer/*.cpp | grep -v _main) common/fft_real.cpp"
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_meta_reader fuzz_direction_code fuzz_cldfb
                                     fuzz_analyzer_frame fuzz_renderer_frame)
for t in "${targets[@]}"; do
    run=$build/run/$t
    rm -rf "$run" && mkdir -p "$run"
    [ "$t" != fuzz_renderer_frame ] || bash "$root/tests/fuzz/renderer_data.sh" "$run"
    corpora=("$root/tests/fuzz/corpus/$t")
    [ -d "$root/build/fuzz/run/$t/corpus" ] && corpora+=("$root/build/fuzz/run/$t/corpus")
    (cd "$run" && LLVM_PROFILE_FILE="$run/%p.profraw" "$build/$t" -runs=0 "${corpora[@]}" >run.log 2>&1)
    "$profdata" merge -sparse "$run"/*.profraw -o "$run/merged.profdata"
    echo "== $t"
    # shellcheck disable=SC2086
    (cd "$root" && "$cov" report "$build/$t" -instr-profile="$run/merged.profdata" ${files[$t]}) |
        awk '/^([a-z]|TOTAL)/ { printf "  %-28s regions %-8s lines %-8s branches %s\n", $1, $4, $10, $13 }'
done

#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time from its committed seed
# corpus (new inputs go to a working corpus in the build tree). Any finding fails the run; its
# input is left as crash-* or timeout-* in build/fuzz/run/<target>/, where the target reproduces
# it when given the file.
#   tests/fuzz/run.sh [seconds per target, default 30] [target ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-30}
shift || true
if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: fuzz targets not built"
    exit 0
fi
build=$root/build/fuzz
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
cmake --build "$build" -j "$jobs" >/dev/null

# Longest input per target: past these a target reads nothing more.
declare -A max_len=([fuzz_meta_reader]=16384 [fuzz_direction_code]=16 [fuzz_cldfb]=7720
                    [fuzz_analyzer_frame]=8192 [fuzz_renderer_frame]=8192)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_meta_reader fuzz_direction_code fuzz_cldfb
                                     fuzz_analyzer_frame fuzz_renderer_frame)
failed=0
for t in "${targets[@]}"; do
    run=$build/run/$t
    mkdir -p "$run/corpus"
    # fuzz_renderer_frame renders with the build's own data files; the other targets that need
    # data files write them into their working directory.
    [ "$t" != fuzz_renderer_frame ] || bash "$root/tests/fuzz/renderer_data.sh" "$run"
    if (cd "$run" && "$build/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=60 \
            -print_final_stats=1 corpus "$root/tests/fuzz/corpus/$t" >fuzz.log 2>&1); then
        result=ok
    else
        result=FINDING
        failed=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/fuzz.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/fuzz.log")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$run/fuzz.log" | tail -1)
    printf '%-22s %-8s %8s runs %6s exec/s  %s\n' "$t" "$result" "${runs:-?}" "${rate:-?}" "$cov"
    if [ "$result" != ok ]; then
        grep -m 20 -E 'check failed|ERROR|runtime error|SUMMARY|Test unit written' "$run/fuzz.log" || tail -20 "$run/fuzz.log"
    fi
done
exit $failed

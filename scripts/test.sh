#!/usr/bin/env bash
# Sets everything up and runs every test twice: an optimised build (then installed into a temporary
# prefix and used from there), and a build with AddressSanitizer + UndefinedBehaviorSanitizer; then
# the programs built for x86-64-v3 against the optimised build; last, the format of every C++ file.
# Build trees: build/release, build/sanitize, build/v3.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
# The release tree installed into a temporary prefix and used from there (programs, examples,
# pkg-config and CMake package).
bash tests/install/check_install.sh build/release
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
# A build for x86-64-v3 CPUs (as distributions build): the compiler may use AVX2 everywhere, but
# the kernel objects keep their own lane widths. Only the programs and the path test are built;
# the path test runs there, and the programs' outputs must be those of the default build.
cmake -S . -B build/v3 -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-march=x86-64-v3 \
  -DVELM_BENCHMARKS=OFF
cmake --build build/v3 -j "$jobs" --target velmAnalyzer velmRenderer test_program_paths
ctest --test-dir build/v3 --output-on-failure -R '^test_program_paths$'
bash scripts/compare_builds.sh build/release build/v3
bash scripts/check_format.sh

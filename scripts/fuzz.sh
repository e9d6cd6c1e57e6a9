#!/usr/bin/env bash
# Builds the fuzz targets with clang (libraries instrumented too, with ASan and UBSan) and runs
# each for FUZZ_SECONDS (default 20) on a scratch copy of its seed corpus, fuzz/corpus/<Name>
# where there is one. A crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-packages.sh clang libclang-rt-14-dev
build_dir=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-20}
# Optimised lightly and with line tables only: quick to build, and fast enough to fuzz.
CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
    -DZEDRA_BUILD_FUZZERS=ON \
    -DZEDRA_BUILD_TESTS=OFF -DZEDRA_BUILD_BENCHMARKS=OFF -DZEDRA_BUILD_EXAMPLES=OFF -DZEDRA_BUILD_TOOLS=OFF
jobs=$(nproc)
memory_jobs=$(awk '/MemAvailable/ { print int($2 / (1536 * 1024)) }' /proc/meminfo)
if [ "$memory_jobs" -lt 1 ]; then memory_jobs=1; fi
if [ "$memory_jobs" -lt "$jobs" ]; then jobs=$memory_jobs; fi
cmake --build "$build_dir" -j"$jobs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for fuzzer in "$build_dir"/fuzz/*Fuzzer; do
    name=$(basename "$fuzzer" Fuzzer)
    corpus="$scratch/$name"
    mkdir -p "$corpus"
    if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$corpus/"; fi
    echo "fuzzing $name for ${seconds}s"
    (cd "$scratch" && "$OLDPWD/$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        "$corpus" 2>&1 | tail -n 12)
done
echo "fuzz targets ran clean"

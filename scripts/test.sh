#!/usr/bin/env bash
# Installs what the build needs, builds the libraries, tests and benchmarks, and runs every test.
# BUILD_DIR picks the build directory; ZEDRA_SANITIZE=ON builds with ASan and UBSan;
# ZEDRA_TSAN=ON builds only the many-threaded test programs with ThreadSanitizer and runs their tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${BUILD_DIR:-build-test}
sanitize=${ZEDRA_SANITIZE:-OFF}
tsan=${ZEDRA_TSAN:-OFF}
build_type=RelWithDebInfo
extra=()
targets=()
ctest_filter=()
if [ "$sanitize" = ON ]; then
    # The sanitised build only runs tests; benchmarks and the example are checked by the plain one.
    # Unoptimised, it compiles in a fraction of the time and the sanitisers see more.
    build_type=Debug
    extra+=(-DZEDRA_BUILD_BENCHMARKS=OFF -DZEDRA_BUILD_EXAMPLES=OFF)
fi
if [ "$tsan" = ON ]; then
    # Optimised, since the race detector slows every memory access; only the programs labelled
    # "threads" are built and run.
    extra+=(-DZEDRA_BUILD_BENCHMARKS=OFF -DZEDRA_BUILD_EXAMPLES=OFF -DZEDRA_BUILD_TOOLS=OFF)
    targets+=(--target zedra_threaded_tests)
    ctest_filter+=(-L threads)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DZEDRA_SANITIZE="$sanitize" \
    -DZEDRA_TSAN="$tsan" "${extra[@]}"
# One compile job per core, but no more than the memory holds: the heaviest test programs take
# well over a gigabyte each to compile.
jobs=$(nproc)
memory_jobs=$(awk '/MemAvailable/ { print int($2 / (1536 * 1024)) }' /proc/meminfo)
if [ "$memory_jobs" -lt 1 ]; then memory_jobs=1; fi
if [ "$memory_jobs" -lt "$jobs" ]; then jobs=$memory_jobs; fi
cmake --build "$build_dir" -j"$jobs" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 300 "${ctest_filter[@]}"

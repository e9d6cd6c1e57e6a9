#!/usr/bin/env bash
# Installs what the build needs, builds the libraries, tests and benchmarks, and runs every test.
# BUILD_DIR picks the build directory; ZEDRA_SANITIZE=ON builds with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${BUILD_DIR:-build-test}
sanitize=${ZEDRA_SANITIZE:-OFF}
build_type=RelWithDebInfo
extra=()
if [ "$sanitize" = ON ]; then
    # The sanitised build only runs tests; benchmarks and the example are checked by the plain one.
    # Unoptimised, it compiles in a fraction of the time and the sanitisers see more.
    build_type=Debug
    extra+=(-DZEDRA_BUILD_BENCHMARKS=OFF -DZEDRA_BUILD_EXAMPLES=OFF)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DZEDRA_SANITIZE="$sanitize" "${extra[@]}"
cmake --build "$build_dir" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 300

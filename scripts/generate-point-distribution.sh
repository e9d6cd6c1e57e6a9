#!/usr/bin/env bash
# Builds the point distribution generator and writes the default tile set into the foundation's
# sources, printing the generator's spacing report. The output is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEDRA_BUILD_TOOLS=ON >/dev/null
cmake --build "$build_dir" --target zedra-point-distribution-tiles
"$build_dir/tools/generators/zedra-point-distribution-tiles" src/foundation/generated/PointDistributionTiles.cpp

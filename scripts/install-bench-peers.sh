#!/usr/bin/env bash
# Installs the Debian 12 packages of the peer libraries that some benchmarks compare with. Each
# benchmark builds its peer's half only when CMake finds the peer; nothing else needs them.
set -euo pipefail
packages=(
    libopenmesh-dev
    libcgal-dev
    libnanoflann-dev
    libembree-dev
    libtinyobjloader-dev
    libassimp-dev
)
bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"

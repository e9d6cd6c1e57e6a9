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
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

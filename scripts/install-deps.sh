#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test, check and benchmark the library, and the
# fonts and OBJ files (assimp-testmodels) that the tests read.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    libboost-dev libboost-regex-dev libboost-filesystem-dev libboost-date-time-dev
    libtbb-dev libimath-dev libfreetype-dev libxxhash-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core fonts-dejavu-extra assimp-testmodels
    python3 clang-format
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

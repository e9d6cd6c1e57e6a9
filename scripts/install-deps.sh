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
bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"

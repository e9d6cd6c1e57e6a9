#!/usr/bin/env bash
# Installs the Debian 12 packages of the peer libraries that some benchmarks compare with. The
# benchmarks build their peer halves only when these are found; nothing else needs them.
set -euo pipefail
packages=(
    libnanoflann-dev
    libcgal-dev
    libembree-dev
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

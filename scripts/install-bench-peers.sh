#!/usr/bin/env bash
# Installs the Debian 12 libraries that some benchmarks compare against. Optional: every benchmark
# builds without them and then measures only our side.
set -euo pipefail
packages=(
    libtinyobjloader-dev libassimp-dev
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

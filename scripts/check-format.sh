#!/usr/bin/env bash
# Fails if a tracked C++ file is not formatted as .clang-format says. Generated tables (.inc files
# and generated/ folders) are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
drift=()
while IFS= read -r file; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || drift+=("$file")
done < <(git ls-files '*.cpp' '*.h' | grep -v -E '(^|/)generated/|\.inc$')
if [ ${#drift[@]} -gt 0 ]; then
    printf 'not formatted (run clang-format -i):\n'
    printf '  %s\n' "${drift[@]}"
    exit 1
fi
echo "formatting holds"
